// What a hostile client sends to wear the service out, each row against a fresh service over
// loopback: the coded refusal (or the bounded success), how soon it came, and what the service
// spent on it in CPU time and peak resident memory, read from /proc. The limits are generous for
// a shared machine; without the bounds each row costs many times its limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "demo_data.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace lumora::service {
namespace {

using nlohmann::json;
using testing_support::ServiceProcess;
using Clock = std::chrono::steady_clock;
using testing_support::Raw;

// User plus system CPU time of the process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after "pid (comm) "
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string error_of(const std::string& body) {
  const json j = json::parse(body, nullptr, false);
  return j.is_object() && j.contains("error") && j["error"].is_string() ? j["error"] : "";
}

int port_of(const ServiceProcess& svc) {
  return std::stoi(svc.base().substr(svc.base().rfind(':') + 1));
}

std::string put_head(const ServiceProcess& svc, const std::string& target, std::size_t length) {
  return "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_of(svc)) +
         "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Path and query of n fresh signed upload slots of one member.
std::vector<std::string> upload_targets(ServiceProcess& svc, const std::string& token, int n) {
  std::vector<std::string> out;
  while (static_cast<int>(out.size()) < n) {
    const int count = std::min(5, n - static_cast<int>(out.size()));
    const json slots = svc.api(token, "POST", "/chat/media/upload-url", {{"count", count}}).json();
    for (const auto& u : slots["uploads"]) {
      const std::string url = u["signedUrl"];
      out.push_back(url.substr(url.find("/media/")));
    }
  }
  return out;
}

// A grayscale progressive JPEG whose coefficients are all zero: one DC scan (a bit a block) and
// then the same AC scan again and again, each a few end-of-band runs long. Decoders take the
// repeats with a warning and draw the whole picture again for each one.
std::string progressive_picture(int width, int height, int ac_scans) {
  std::string out = "\xFF\xD8";
  const auto segment = [&](unsigned char marker, const std::string& body) {
    const std::size_t len = body.size() + 2;
    out += '\xFF';
    out += static_cast<char>(marker);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len & 0xFF);
    out += body;
  };
  segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));  // quantisation table 0
  std::string frame = "\x08";
  frame += static_cast<char>(height >> 8);
  frame += static_cast<char>(height & 0xFF);
  frame += static_cast<char>(width >> 8);
  frame += static_cast<char>(width & 0xFF);
  frame += std::string("\x01\x01\x11\x00", 4);  // one component, 1x1, table 0
  segment(0xC2, frame);
  // DC table: category 0 as the 1-bit code 0. AC table: EOB14 as code 0, EOB12 as code 10.
  std::string dc("\x00\x01", 2);
  dc += std::string(15, '\0') + std::string(1, '\0');
  segment(0xC4, dc);
  std::string ac("\x10\x01\x01", 3);
  ac += std::string(14, '\0') + "\xE0\xC0";
  segment(0xC4, ac);

  struct Bits {
    std::string bytes;
    unsigned acc = 0;
    int n = 0;
    void put(unsigned value, int count) {
      for (int i = count - 1; i >= 0; --i) {
        acc = (acc << 1) | ((value >> i) & 1);
        if (++n == 8) flush_byte();
      }
    }
    void flush_byte() {
      bytes += static_cast<char>(acc);
      if (acc == 0xFF) bytes += '\0';  // stuffed
      acc = 0;
      n = 0;
    }
    std::string finish() {
      while (n != 0) put(1, 1);  // padded with ones
      return bytes;
    }
  };
  const long blocks = static_cast<long>((width + 7) / 8) * ((height + 7) / 8);
  const std::string scan_head_dc("\x01\x01\x00\x00\x00\x00", 6);
  const std::string scan_head_ac("\x01\x01\x00\x01\x3F\x00", 6);
  segment(0xDA, scan_head_dc);
  Bits dc_bits;
  for (long b = 0; b < blocks; ++b) dc_bits.put(0, 1);
  out += dc_bits.finish();
  Bits ac_bits;
  long left = blocks;
  while (left >= 16384) {
    const long run = std::min(left, 32767L);
    ac_bits.put(0, 1);
    ac_bits.put(static_cast<unsigned>(run - 16384), 14);
    left -= run;
  }
  if (left > 0) {  // the rest as a run of the 4096 to 8191 class
    if (left < 4096) throw std::invalid_argument("picture too small for this table");
    ac_bits.put(2, 2);
    ac_bits.put(static_cast<unsigned>(left - 4096), 12);
  }
  const std::string ac_data = ac_bits.finish();
  for (int i = 0; i < ac_scans; ++i) {
    segment(0xDA, scan_head_ac);
    out += ac_data;
  }
  return out + "\xFF\xD9";
}

// A client-to-server WebSocket frame (masked with a zero mask, which leaves the payload as is).
std::string ws_frame(bool fin, int opcode, const std::string& payload) {
  std::string f;
  f += static_cast<char>((fin ? 0x80 : 0) | opcode);
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  f += std::string(4, '\0');
  return f + payload;
}

std::unique_ptr<Raw> open_realtime(const ServiceProcess& svc) {
  auto raw = std::make_unique<Raw>(port_of(svc));
  raw->send_all("GET /realtime/v1/websocket?apikey=k&vsn=2.0.0 HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port_of(svc)) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
  const std::string answer = raw->receive(std::chrono::seconds(10));
  if (Raw::status_of(answer) != 101) throw std::runtime_error("no upgrade: " + answer);
  return raw;
}

struct Outcome {
  int status = 0;
  std::string code;
  double seconds = 0;  // until the answer (or the refusal) came
};

struct Row {
  const char* name;
  std::function<Outcome(ServiceProcess&)> attack;
  int status;
  const char* code;
  double max_seconds;
  double max_cpu_seconds;
  long max_peak_mib;
};

TEST(ExhaustionTest, EachHostileLoadIsRefusedOrBoundedInTimeCpuAndMemory) {
  const auto since = [](Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  const std::vector<Row> rows = {
      {"progressive picture of 2000 scans",
       [&](ServiceProcess& svc) {
         const auto me = svc.sign_in("스캔폭탄");
         const std::string bomb = progressive_picture(6000, 6000, 2000);
         const std::string target = upload_targets(svc, me.token, 1)[0];
         const auto t0 = Clock::now();
         const auto r = svc.request("PUT", svc.base() + target, bomb, {}, "image/jpeg");
         return Outcome{r.status, error_of(r.body), since(t0)};
       },
       400, "too_many_scans", 5.0, 2.0, 80},
      {"eight 6300 x 6300 progressive pictures at once",
       [&](ServiceProcess& svc) {
         const auto me = svc.sign_in("동시업로드");
         const std::string picture = progressive_picture(6300, 6300, 3);
         const auto targets = upload_targets(svc, me.token, 8);
         std::vector<int> statuses(targets.size());
         const auto t0 = Clock::now();
         std::vector<std::thread> senders;
         for (std::size_t i = 0; i < targets.size(); ++i) {
           senders.emplace_back([&, i] {
             Raw raw(port_of(svc));
             raw.send_all(put_head(svc, targets[i], picture.size()) + picture);
             statuses[i] = Raw::status_of(raw.receive(std::chrono::seconds(120)));
           });
         }
         for (auto& t : senders) t.join();
         for (const int s : statuses) {
           if (s != 200) return Outcome{s, "an upload failed", since(t0)};
         }
         return Outcome{200, "", since(t0)};
       },
       200, "", 120.0, 30.0, 400},
      {"realtime message of 48 MiB in 64 KiB fragments",
       [&](ServiceProcess& svc) {
         auto raw = open_realtime(svc);
         const std::string chunk(60 * 1024, ' ');
         const auto t0 = Clock::now();
         bool open = raw->send_all(ws_frame(false, 1, "[" + chunk));
         std::size_t sent = chunk.size();
         while (open && sent < (48u << 20)) {
           open = raw->send_all(ws_frame(false, 0, chunk));
           sent += chunk.size();
         }
         // Refused means the service closed the socket long before the end was sent.
         if (open) open = raw->send_all(ws_frame(true, 0, "]"));
         return Outcome{open ? 200 : 1009, open ? "kept" : "closed", since(t0)};
       },
       1009, "closed", 10.0, 2.0, 48},
      {"40 uploads of 10 MiB to slots that do not exist",
       [&](ServiceProcess& svc) {
         const auto t0 = Clock::now();
         std::vector<int> statuses(40);
         std::vector<std::thread> senders;
         for (int i = 0; i < 40; ++i) {
           senders.emplace_back([&, i] {
             Raw raw(port_of(svc));
             const std::string target = i % 2 ? "/media/upload/not-a-slot"
                                              : "/media/upload/chat/" + std::string(24, 'a') + "/" +
                                                    std::string(32, 'b') +
                                                    ".jpg?exp=9999999999&sig=forged";
             raw.send_all(put_head(svc, target, 10u << 20));
             // Refused at the headers: the body that follows is read past, none of it kept.
             const std::string mib(1 << 20, 'x');
             for (int k = 0; k < 10 && raw.send_all(mib); ++k) {
             }
             statuses[i] = Raw::status_of(raw.receive(std::chrono::seconds(30)));
           });
         }
         for (auto& t : senders) t.join();
         const double took = since(t0);
         // A refusal that races the sender's last bytes may reach it as a reset instead of
         // the status line (0 here); any status that does arrive must be the refusal.
         for (int i = 0; i < 40; ++i) {
           if (statuses[i] != 0 && statuses[i] != (i % 2 ? 400 : 403)) {
             return Outcome{statuses[i], "", took};
           }
         }
         return Outcome{400, "all refused", took};
       },
       400, "all refused", 60.0, 5.0, 48},
      {"open upload bodies past the limit",
       [&](ServiceProcess& svc) {
         const auto me = svc.sign_in("느린업로드");
         const auto targets = upload_targets(svc, me.token, 9);
         std::vector<std::unique_ptr<Raw>> open;
         for (int i = 0; i < 8; ++i) {
           open.push_back(std::make_unique<Raw>(port_of(svc)));
           open.back()->send_all(put_head(svc, targets[i], 10u << 20) + std::string(1 << 20, 'x'));
         }
         // Once the service has taken the headers of all eight, a ninth is turned away at
         // its own headers (its body is read past). Until then a ninth is admitted and
         // refused only as no picture, and the next try comes later.
         Outcome out;
         for (int tries = 0; tries < 10 && out.status != 503; ++tries) {
           Raw ninth(port_of(svc));
           const auto t0 = Clock::now();
           ninth.send_all(put_head(svc, targets[8], 1u << 20) + std::string(1 << 20, 'x'));
           const std::string answer = ninth.receive(std::chrono::seconds(30), "}");
           out = Outcome{Raw::status_of(answer), error_of(Raw::body_of(answer)), since(t0)};
         }
         // Closed bodies give their places and slots back: the first slot takes a picture now.
         open.clear();
         const std::string picture = make_demo_jpeg(64, 32, 3);
         for (int tries = 0; tries < 50; ++tries) {
           const auto r = svc.request("PUT", svc.base() + targets[0], picture, {}, "image/jpeg");
           if (r.status == 200) return out;
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
         return Outcome{0, "the slot stayed held", out.seconds};
       },
       503, "too_many_uploads", 30.0, 2.0, 80},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ServiceProcess svc;
    const double cpu_before = cpu_seconds(svc.pid());
    Outcome out;
    try {
      out = row.attack(svc);
    } catch (const std::exception& e) {
      out = Outcome{-1, e.what(), 0};  // no answer at all counts as a failed row
    }
    const double cpu = cpu_seconds(svc.pid()) - cpu_before;
    EXPECT_EQ(out.status, row.status) << out.code;
    EXPECT_EQ(out.code, row.code);
    EXPECT_LT(out.seconds, row.max_seconds) << "seconds to the answer";
    EXPECT_LT(cpu, row.max_cpu_seconds) << "CPU seconds";
#if !defined(__SANITIZE_ADDRESS__)
    // Shadow memory and quarantine make the sanitizer build's figures another matter.
    EXPECT_LT(svc.peak_rss_mib(), row.max_peak_mib) << "peak resident MiB";
#endif
    EXPECT_EQ(svc.request("GET", "/healthz").status, 200) << "still answering";
  }
}

TEST(ExhaustionTest, AFragmentedMessageUnderTheLimitIsStillTaken) {
  ServiceProcess svc;
  auto raw = open_realtime(svc);
  const std::string heartbeat = R"([null,"7","phoenix","heartbeat",{}])";
  raw->send_all(ws_frame(false, 1, heartbeat.substr(0, 10)) +
                ws_frame(true, 9, "ping") +  // a control frame between fragments
                ws_frame(false, 0, heartbeat.substr(10, 10)) +
                ws_frame(true, 0, heartbeat.substr(20)));
  EXPECT_NE(raw->receive(std::chrono::seconds(10), R"("status":"ok")").find(R"("7")"),
            std::string::npos);
}

}  // namespace
}  // namespace lumora::service

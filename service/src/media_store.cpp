/*
 * Keeps chat media as files under one directory and tracks each object in the media_objects table.
 * Access goes through HMAC-signed URLs that bind method, path, variant and expiry. upload_urls
 * reserves rows and returns PUT URLs, and sign returns GET URLs for paths the member may view. A
 * PUT passes through admit_upload (signature, slot, content type, in-memory reservation),
 * begin_upload (size and layout checks, cost), run_upload (thumbnail decode and file writes) and
 * finish_upload (marking the row uploaded). Of these four steps, only run_upload avoids both the
 * database and reserved_. store_jpeg and store_webm store server-made media directly.
 */
#include "media_store.hpp"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>
#include <system_error>

#include "crypto_util.hpp"
#include "jpeg_layout.hpp"
#include "request_fields.hpp"

namespace lumora::service {

using nlohmann::json;

namespace {

constexpr int kThumbSide = 320;

// Only lowercase hex passes, and a string too short for the range fails.
bool is_hex(const std::string& s, std::size_t from, std::size_t len) {
  if (s.size() < from + len) return false;
  for (std::size_t i = from; i < from + len; ++i) {
    const char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A thumbnail mirrors its object's path under thumbs/, so chat/a/b.jpg has its thumbnail at
// thumbs/chat/a/b.jpg.
std::string thumb_path(const std::string& path) {
  return "thumbs/" + path;
}

bool ends_with(const std::string& s, const char* tail) {
  const std::string_view t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

bool is_video(const std::string& path) {
  return ends_with(path, ".webm");
}

// The bytes go to a .part file that is renamed over the target only after a successful write.
// Errors from create_directories are ignored and surface as a failed write.
bool write_file(const std::filesystem::path& dir, const std::string& path, const std::string& bytes,
                std::string& error) {
  const auto target = dir / path;
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  const auto tmp = target.string() + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      error = "write failed";
      return false;
    }
  }
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

}  // namespace

MediaStore::MediaStore(ChatStore& store, std::filesystem::path dir, std::string url_key)
    : store_(store), dir_(std::move(dir)), url_key_(std::move(url_key)) {
  std::filesystem::create_directories(dir_);
}

// The only shapes a storage path can take: chat/{24 hex owner}/{32 hex}.jpg or .webm
bool MediaStore::valid_path(const std::string& path) {
  // The sizes are 5 for "chat/", 24 hex, 1 slash, 32 hex and then 4 or 5, which makes 66 for .jpg
  // and 67 for .webm; the slash sits at index 29.
  const bool jpg = path.size() == 5 + 24 + 1 + 32 + 4 && ends_with(path, ".jpg");
  const bool webm = path.size() == 5 + 24 + 1 + 32 + 5 && ends_with(path, ".webm");
  return (jpg || webm) && path.rfind("chat/", 0) == 0 && is_hex(path, 5, 24) && path[29] == '/' &&
         is_hex(path, 30, 32);
}

std::string MediaStore::signature(const std::string& method, const std::string& path,
                                  const std::string& variant, std::int64_t exp) const {
  // Method, path, variant and expiry are joined by newlines, so a GET signature does not pass as a
  // PUT, nor a full one as a thumb.
  return base64url(
      hmac_sha256(url_key_, method + "\n" + path + "\n" + variant + "\n" + std::to_string(exp)));
}

std::string MediaStore::signed_url(const std::string& path, const std::string& variant,
                                   std::int64_t exp) const {
  // Only thumb URLs carry a variant parameter, and get_object defaults to "full", which matches
  // how full URLs were signed.
  std::string url = base_ + (variant == "upload" ? "/media/upload/" : "/media/") + path +
                    "?exp=" + std::to_string(exp);
  if (variant == "thumb") url += "&variant=thumb";
  return url + "&sig=" + signature(variant == "upload" ? "PUT" : "GET", path, variant, exp);
}

bool MediaStore::check_signature(const std::string& method, const std::string& path,
                                 const std::string& variant, const HttpRequest& req,
                                 HttpReply& refusal) const {
  const auto exp_text = req.param("exp");
  const auto sig = req.param("sig");
  std::int64_t exp = 0;
  try {
    std::size_t used = 0;
    // Missing parameters, a non-numeric exp or trailing characters after the number all end in the
    // same 403.
    if (!exp_text || !sig) throw std::invalid_argument("missing");
    exp = std::stoll(*exp_text, &used);
    if (used != exp_text->size()) throw std::invalid_argument("exp");
  } catch (const std::exception&) {
    refusal = HttpReply::error(403, "invalid_signature");
    return false;
  }
  if (!constant_time_equal(signature(method, path, variant, exp), *sig)) {
    refusal = HttpReply::error(403, "invalid_signature");
    return false;
  }
  // Expiry is judged only on an exp the signature vouches for; exp is in seconds and now in
  // milliseconds, so exp 100 stops working at 100,000 ms.
  if (exp * 1000 <= store_.clock().now_ms()) {
    refusal = HttpReply::error(403, "url_expired");
    return false;
  }
  return true;
}

Answer MediaStore::upload_urls(const std::string& me, const json& body) {
  const auto count_in = int_field(body, "count");
  if (!count_in) return Answer::error(400, "invalid_count");
  const std::int64_t count = *count_in;
  if (count < 1 || count > 5) return Answer::error(400, "invalid_count", {{"limit", 5}});
  const std::string* mime = string_field(body, "mime");
  // mime may be left out, but if present it must be exactly "image/jpeg".
  if (field(body, "mime") && (!mime || *mime != "image/jpeg")) {
    return Answer::error(400, "unsupported_mime");
  }
  // The slot quota is taken before any row is inserted, and a refusal from the store is returned
  // unchanged.
  if (auto refusal = store_.take_upload_slots(me)) return *refusal;
  const std::int64_t now = store_.clock().now_ms();
  const std::int64_t exp = now / 1000 + store_.config().upload_url_ttl_s;
  json uploads = json::array();
  for (std::int64_t i = 0; i < count; ++i) {
    const std::string path = "chat/" + me + "/" + random_hex(16) + ".jpg";
    // Each slot row is inserted without an uploaded value, and every URL of one call shares the
    // same expiry.
    store_.db()
        .prepare("INSERT INTO media_objects (path, owner_id, mime, created_at) VALUES (?, ?, ?, ?)")
        .bind(1, path)
        .bind(2, me)
        .bind(3, "image/jpeg")
        .bind(4, now)
        .run();
    uploads.push_back({{"signedUrl", signed_url(path, "upload", exp)}, {"path", path}});
  }
  return Answer::ok({{"uploads", uploads}});
}

Answer MediaStore::sign(const std::string& me, const json& body) {
  const json* paths_in = field(body, "paths");
  if (!paths_in || !paths_in->is_array()) return Answer::error(400, "invalid_paths");
  const json& paths = *paths_in;
  if (paths.size() > 100) return Answer::error(400, "invalid_paths", {{"limit", 100}});
  if (field(body, "room_id") && !string_field(body, "room_id")) {
    return Answer::error(400, "invalid_room");
  }
  const auto key = optional_string(body, "room_id");
  Answer refusal;
  const auto room = store_.room_for(me, key, refusal);
  if (!room) return refusal;
  const std::int64_t exp = store_.clock().now_ms() / 1000 + store_.config().media_url_ttl_s;
  json urls = json::array(), thumbs = json::array();
  // urls and thumbUrls keep the order and length of paths, with null for each entry left unsigned,
  // so a client matches them by index.
  for (const auto& p : paths) {
    // A path that is malformed, not uploaded or not visible to the member stays unsigned.
    const bool ok = p.is_string() && valid_path(p.get<std::string>()) &&
                    store_.may_view_media(me, *room, p.get<std::string>());
    urls.push_back(ok ? json(signed_url(p.get<std::string>(), "full", exp)) : json(nullptr));
    // A video has no thumbnail: its still is signed by its own path.
    const bool thumb = ok && !is_video(p.get<std::string>());
    thumbs.push_back(thumb ? json(signed_url(p.get<std::string>(), "thumb", exp)) : json(nullptr));
  }
  return Answer::ok({{"urls", urls}, {"thumbUrls", thumbs}});
}

bool MediaStore::write_object(const std::string& path, const std::string& bytes,
                              std::string& error) {
  return write_file(dir_, path, bytes, error);
}

std::optional<HttpReply> MediaStore::admit_upload(const std::string& rel, const HttpRequest& req) {
  if (!valid_path(rel)) return HttpReply::error(400, "invalid_path");
  HttpReply refusal;
  if (!check_signature("PUT", rel, "upload", req, refusal)) return refusal;
  auto st = store_.db().prepare("SELECT owner_id, uploaded FROM media_objects WHERE path = ?");
  st.bind(1, rel);
  if (!st.step()) return HttpReply::error(404, "upload_slot_not_found");
  // reserved_ also holds slots whose bodies are still being received or decoded, so a second PUT
  // to the same slot gets 409 before the first is recorded.
  if (st.int64(1) != 0 || reserved_.count(rel)) return HttpReply::error(409, "already_uploaded");
  const std::string type = req.header("content-type");
  // This is a prefix match, so a type with parameters after image/jpeg passes.
  if (type.rfind("image/jpeg", 0) != 0) return HttpReply::error(415, "unsupported_mime");
  // The reservation lasts until release_upload; put_object releases it itself only when it did the
  // admitting.
  reserved_.insert(rel);
  return std::nullopt;
}

std::optional<HttpReply> MediaStore::begin_upload(const std::string& rel, const HttpRequest& req,
                                                  UploadJob& job) {
  // Only size checks and the marker walk run here; no decoder touches the body yet.
  if (static_cast<std::int64_t>(req.body.size()) > store_.config().max_upload_bytes) {
    return HttpReply::error(413, "file_too_large");
  }
  const auto layout = jpeg_layout(req.body);
  if (!layout) return HttpReply::error(415, "invalid_image");
  // Checked before any decoding: a few megabytes of one colour can claim billions of pixels,
  // and a few hundred kilobytes can hold thousands of scans.
  if (static_cast<std::int64_t>(layout->width) * layout->height > kMaxImagePixels) {
    return HttpReply::error(400, "image_too_large");
  }
  if (layout->scans > kMaxJpegScans) {
    return HttpReply::json(Answer::error(400, "too_many_scans", {{"limit", kMaxJpegScans}}));
  }
  job = UploadJob{rel, req.body, dir_};
  // For example, a 6,000,000-byte baseline 4000×3000 colour upload costs 6,444,304 + 6,000,000 =
  // 12,444,304 bytes.
  job.cost = jpeg_decode_cost(*layout) + static_cast<std::int64_t>(req.body.size());
  return std::nullopt;
}

void MediaStore::run_upload(UploadJob& job) {
  std::string thumb, error;
  job.decoded = make_thumbnail(job.bytes, kThumbSide, thumb, job.width, job.height);
  // Files are written only after a successful decode, the object before its thumbnail. If the
  // thumbnail write fails, the object file remains but its row is never marked uploaded.
  job.stored = job.decoded && write_file(job.dir, job.path, job.bytes, error) &&
               write_file(job.dir, thumb_path(job.path), thumb, error);
}

HttpReply MediaStore::finish_upload(const UploadJob& job) {
  // A decode failure (415) is told apart from a storage failure (500), and in both cases the row
  // stays unmarked.
  if (!job.decoded) return HttpReply::error(415, "invalid_image");
  if (!job.stored) return HttpReply::error(500, "storage_failed");
  store_.db()
      .prepare(
          "UPDATE media_objects SET uploaded = 1, size = ?, width = ?, height = ? WHERE path = ?")
      .bind(1, static_cast<std::int64_t>(job.bytes.size()))
      .bind(2, job.width)
      .bind(3, job.height)
      .bind(4, job.path)
      .run();
  return HttpReply::json(
      Answer::ok({{"path", job.path}, {"width", job.width}, {"height", job.height}}));
}

// A request admitted at its headers keeps its reservation for the caller to release; any other
// request is admitted and released here, around the whole upload.
HttpReply MediaStore::put_object(const std::string& rel, const HttpRequest& req) {
  if (!req.upload_admitted) {
    if (auto refusal = admit_upload(rel, req)) return *refusal;
  }
  UploadJob job;
  std::optional<HttpReply> refusal = begin_upload(rel, req, job);
  if (!refusal) run_upload(job);
  const HttpReply reply = refusal ? *refusal : finish_upload(job);
  if (!req.upload_admitted) release_upload(rel);
  return reply;
}

HttpReply MediaStore::get_object(const std::string& rel, const HttpRequest& req) {
  if (!valid_path(rel)) return HttpReply::error(404, "not_found");
  // Any variant other than "thumb", including none, means the full object.
  const std::string variant = req.param("variant").value_or("full") == "thumb" ? "thumb" : "full";
  HttpReply refusal;
  if (!check_signature("GET", rel, variant, req, refusal)) return refusal;
  // A video's thumb variant gets 404 even with a valid signature, since no thumbnail file is
  // written for videos.
  if (variant == "thumb" && is_video(rel)) return HttpReply::error(404, "not_found");
  const auto file = dir_ / (variant == "thumb" ? thumb_path(rel) : rel);
  std::ifstream in(file, std::ios::binary);
  if (!in) return HttpReply::error(404, "not_found");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The server answers Range requests of players from this whole body by itself.
  HttpReply reply{200, is_video(rel) ? "video/webm" : "image/jpeg", std::move(bytes), {}};
  reply.headers.emplace_back("Cache-Control", "private, max-age=300");
  return reply;
}

void MediaStore::record_uploaded(const std::string& path, const std::string& owner,
                                 const char* mime, std::size_t size, int width, int height) {
  store_.db()
      .prepare(
          "INSERT INTO media_objects (path, owner_id, mime, size, width, height, uploaded, "
          "created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?)")
      .bind(1, path)
      .bind(2, owner)
      .bind(3, mime)
      .bind(4, static_cast<std::int64_t>(size))
      .bind(5, width)
      .bind(6, height)
      .bind(7, store_.clock().now_ms())
      .run();
}

// Unlike a PUT, this takes no signature or slot; the row is recorded only after both files were
// written.
std::optional<std::string> MediaStore::store_jpeg(const std::string& owner,
                                                  const std::string& bytes) {
  std::string thumb, error;
  int width = 0, height = 0;
  if (!make_thumbnail(bytes, kThumbSide, thumb, width, height)) return std::nullopt;
  const std::string path = "chat/" + owner + "/" + random_hex(16) + ".jpg";
  if (!write_object(path, bytes, error) || !write_object(thumb_path(path), thumb, error)) {
    return std::nullopt;
  }
  record_uploaded(path, owner, "image/jpeg", bytes.size(), width, height);
  return path;
}

// Nothing is decoded here: width and height come from the caller as given, and only the first four
// bytes are checked.
std::optional<std::string> MediaStore::store_webm(const std::string& owner,
                                                  const std::string& bytes, int width, int height) {
  // A WebM file begins with the EBML magic.
  if (bytes.size() < 4 || bytes.compare(0, 4, "\x1a\x45\xdf\xa3") != 0) return std::nullopt;
  std::string error;
  const std::string path = "chat/" + owner + "/" + random_hex(16) + ".webm";
  if (!write_object(path, bytes, error)) return std::nullopt;
  record_uploaded(path, owner, "video/webm", bytes.size(), width, height);
  return path;
}

}  // namespace lumora::service

// Media objects on disk: signed upload slots (PUT), signed download URLs with thumbnails.
// Storage paths have one fixed shape, so no path from outside can reach beyond the directory.
// Pictures are JPEG files with a thumbnail; videos are WebM files without one (their still is a
// picture of its own, named by the message's poster_path).
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "chat_store.hpp"
#include "http_types.hpp"
#include "jpeg_thumbnail.hpp"

namespace lumora::service {

class MediaStore {
 public:
  MediaStore(ChatStore& store, std::filesystem::path dir, std::string url_key);

  void set_public_base(std::string base) { base_ = std::move(base); }
  const std::string& public_base() const { return base_; }

  Answer upload_urls(const std::string& me, const nlohmann::json& body);
  Answer sign(const std::string& me, const nlohmann::json& body);
  // PUT /media/upload/{path} and GET /media/{path}; rel is the part after the prefix.
  HttpReply put_object(const std::string& rel, const HttpRequest& req);

  // put_object in steps, so that the body is never kept for a slot that cannot take it and the
  // decoding can leave the main loop. admit_upload runs when the headers arrive: it checks the
  // slot, its signature and the declared type, and reserves the slot (a reply when refused);
  // release_upload gives the reservation back. begin_upload checks the body cheaply, from its
  // markers; run_upload decodes and writes the files without touching the store; finish_upload
  // records the result.
  struct UploadJob {
    std::string path;
    std::string bytes;
    std::filesystem::path dir;
    std::int64_t cost = 0;  // memory the decode may hold at its peak
    bool decoded = false;
    bool stored = false;
    int width = 0;
    int height = 0;
  };
  std::optional<HttpReply> admit_upload(const std::string& rel, const HttpRequest& req);
  void release_upload(const std::string& rel) { reserved_.erase(rel); }
  std::optional<HttpReply> begin_upload(const std::string& rel, const HttpRequest& req,
                                        UploadJob& job);
  static void run_upload(UploadJob& job);
  HttpReply finish_upload(const UploadJob& job);
  HttpReply get_object(const std::string& rel, const HttpRequest& req);
  // Stores a JPEG made by the service itself (demo data) and answers its path.
  std::optional<std::string> store_jpeg(const std::string& owner, const std::string& bytes);
  // Stores a WebM video made by the service itself (demo data) and answers its path.
  std::optional<std::string> store_webm(const std::string& owner, const std::string& bytes,
                                        int width, int height);

  static bool valid_path(const std::string& path);

 private:
  std::string signature(const std::string& method, const std::string& path,
                        const std::string& variant, std::int64_t exp) const;
  bool check_signature(const std::string& method, const std::string& path,
                       const std::string& variant, const HttpRequest& req,
                       HttpReply& refusal) const;
  std::string signed_url(const std::string& path, const std::string& variant,
                         std::int64_t exp) const;
  bool write_object(const std::string& path, const std::string& bytes, std::string& error);
  // The row of an object the service itself wrote, already complete.
  void record_uploaded(const std::string& path, const std::string& owner, const char* mime,
                       std::size_t size, int width, int height);

  ChatStore& store_;
  std::filesystem::path dir_;
  std::string url_key_;
  std::string base_ = "http://127.0.0.1:8787";
  std::set<std::string> reserved_;  // slots whose upload is under way
};

}  // namespace lumora::service

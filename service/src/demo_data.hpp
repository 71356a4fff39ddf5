// Demo members, rooms and a few days of conversation, seeded into an empty database.
#pragma once

#include "chat_store.hpp"
#include "media_store.hpp"

namespace lumora::service {

// Does nothing when demo members already exist. Answers whether it seeded.
bool seed_demo_data(ChatStore& store, MediaStore& media);

// A JPEG of the given size with a soft colour gradient, for demo pictures and tests.
std::string make_demo_jpeg(int width, int height, unsigned seed);

}  // namespace lumora::service

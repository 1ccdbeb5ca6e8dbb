#pragma once
// The demo's class-update photos: its seed lists them in the catalogue without files, and the
// server draws each missing one (coloured shapes, no people) where the storage module reads it.
#include <filesystem>

#include "common/result.hpp"
#include "config/settings.hpp"
#include "db/connection.hpp"

namespace velmora::storage {

// Where the storage module keeps objects under these settings.
std::filesystem::path storage_root(const config::Settings& settings);

// Draws every missing post-media file listed in the catalogue; returns how many it drew.
// `admin` is a session that reads and writes the catalogue past its row rules.
Result<int> fill_demo_photos(db::Connection& admin, const config::Settings& settings);

}  // namespace velmora::storage

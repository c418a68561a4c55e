// setup.ini of arbitrary content, read as the program reads it at start.
#include <stdlib.h>  // mkdtemp

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using paperlark::fuzz::require;

// One file per process, reused for every input: a directory per run would cost more
// than the reading. Removed at a normal exit; a crash leaves it behind.
struct SettingsFile {
    fs::path dir;
    fs::path file;
    SettingsFile() {
        std::string name = (fs::temp_directory_path() / "paperlark_settings_fuzz.XXXXXX").string();
        require(mkdtemp(name.data()) != nullptr, "no temporary directory");
        dir = name;
        file = dir / paperlark::kSettingsFileName;
    }
    ~SettingsFile() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& settings_file() {
    static const SettingsFile made;
    return made.file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& file = settings_file();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        require(static_cast<bool>(out.flush()), "cannot write the settings file");
    }
    const paperlark::Settings s = paperlark::read_settings(file);
    paperlark::read_site_list(file);

    // The ranges that read_settings promises whatever the file holds.
    require(s.digital_width >= 1 && s.digital_width <= 255, "DIGITAL_WIDTH out of range");
    require(s.connect_timeout >= 1 && s.connect_timeout <= 120, "CONNECT_TIMEOUT out of range");
    require(std::isfinite(s.retry_pause) && s.retry_pause >= 0, "RETRY_TIME out of range");
    require(s.chapter_delay >= 0 && s.chapter_delay <= paperlark::kLongestChapterDelay,
            "CHAPTER_DELAY out of range");
    for (const std::string& phrase : s.block_phrases) require(!phrase.empty(), "empty BLOCK_TEXT");
    require(s.chapter_number(7).size() == static_cast<std::size_t>(s.digital_width),
            "chapter number not padded to the width");

    if (auto value = paperlark::parse_decimal(paperlark::fuzz::as_text(data, size)))
        require(std::isfinite(*value), "parse_decimal gave a non-finite number");
    return 0;
}

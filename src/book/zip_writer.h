// A ZIP archive written in one go through libzip, whose entries are produced only when
// the archive is written, one at a time, so that memory holds one entry at most.
// The only place that calls libzip.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace paperlark {

class ZipWriter {
  public:
    // Fills `bytes` with an entry's content when it is written; false fails the archive.
    using Producer = std::function<bool(std::string& bytes)>;
    enum class Method { Store, Deflate };

    // Nothing is written before close(), which writes `path` (created or truncated);
    // a failed close() removes it again.
    explicit ZipWriter(const std::string& path);
    ~ZipWriter();  // discards an archive not closed
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Entries are written in the order added; Deflate uses the fastest level.
    bool add(const std::string& name, Method method, Producer producer);
    bool close();

    // After a failure: the system's error number, or 0 with libzip's text in error_text().
    int system_error() const { return m_system_error; }
    const std::string& error_text() const { return m_error_text; }

  private:
    struct Archive;
    void fail(int zip_code, int system_code);

    std::unique_ptr<Archive> m_archive;
    int m_system_error = 0;
    std::string m_error_text;
};

}  // namespace paperlark

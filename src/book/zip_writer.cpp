/*
 * Writes a new zip archive through libzip, with callbacks at both ends. Adding an entry only
 * registers its producer; closing the archive makes libzip pull each entry's bytes through
 * lazy_callback and push the archive's bytes through target_callback into a buffered file. Each
 * callback state is owned by its libzip source and deleted by the free command. Errors are left in
 * that state, where libzip fetches them, and end up as the writer's own error text. An archive
 * that is not closed successfully is discarded, and its file removed if one was begun.
 */
#include "book/zip_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

namespace paperlark {

namespace {

// One entry's state while libzip reads it: the bytes exist from its first stat or
// open until it is closed.
struct LazyEntry {
    ZipWriter::Producer producer;
    std::string bytes;
    bool made = false;
    zip_uint64_t size = 0;
    // Outlives `made`: once the bytes have been made, `size` stays valid after they are dropped.
    bool sized = false;
    std::size_t offset = 0;
    // Taken once, when the entry is added, so that repeated stats give the same time.
    std::time_t mtime = std::time(nullptr);
    zip_error_t error{};

    // Runs the producer unless its bytes are already held, so that a stat followed by an open
    // makes them once. On failure the reason is in `error`, and the caller only has to return -1.
    bool make() {
        if (made) return true;
        // A failed attempt may have left part of the bytes behind.
        bytes.clear();
        bool ok = false;
        try {
            ok = producer(bytes);
        } catch (const std::bad_alloc&) {
            zip_error_set(&error, ZIP_ER_MEMORY, 0);
            return false;
        } catch (...) {  // nothing may cross libzip's C frames
            zip_error_set(&error, ZIP_ER_INTERNAL, 0);
            return false;
        }
        if (!ok) {
            zip_error_set(&error, ZIP_ER_READ, 0);
            return false;
        }
        made = sized = true;
        size = bytes.size();
        return true;
    }
};

zip_int64_t lazy_callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* entry = static_cast<LazyEntry*>(state);
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // The list ends at -1. Seeking is not offered, so libzip can only read an entry from
            // front to back.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        case ZIP_SOURCE_STAT: {
            // After a close the remembered size answers this without running the producer again.
            if (!entry->sized && !entry->make()) return -1;
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = entry->size;
            stat->mtime = entry->mtime;
            stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN:
            if (!entry->make()) return -1;
            entry->offset = 0;
            return 0;
        case ZIP_SOURCE_READ: {
            // Gives the smaller of what is asked and what is left: with 10 bytes left and 8192
            // asked it returns 10, and the next read returns 0, which is the end of the data.
            const std::size_t left = entry->bytes.size() - entry->offset;
            const std::size_t n = length < left ? static_cast<std::size_t>(length) : left;
            entry->bytes.copy(static_cast<char*>(data), n, entry->offset);
            entry->offset += n;
            return static_cast<zip_int64_t>(n);
        }
        // Swapping with an empty string gives the memory back, which clear() need not do;
        // otherwise the finished entries would pile up in memory until the archive is done.
        case ZIP_SOURCE_CLOSE:
            // The size stays known; the bytes are made again only if read again.
            std::string().swap(entry->bytes);
            entry->made = false;
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&entry->error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&entry->error);
            delete entry;
            return 0;
        default:
            zip_error_set(&entry->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// The archive's file, written through a large buffer: libzip goes back to every local
// header to fill in its sizes, which through its own stdio file costs a seek and a
// small write per entry. The header is nearly always still in the buffer.
struct Target {
    std::string path;
    // -1 except between the start of writing and the commit or discard; the free command tells an
    // unfinished file by it.
    int fd = -1;
    std::string buffer;  // the file's bytes from `base` on, not yet written
    zip_uint64_t base = 0;
    zip_uint64_t position = 0;  // where the next write goes
    zip_uint64_t end = 0;       // the file's length
    zip_error_t error{};

    static constexpr std::size_t kBufferSize = 1 << 20;

    // Writes the whole buffer at its absolute place in the file, going on after a short write or
    // an interrupting signal. `base` then moves past the written bytes, so that a write that
    // continues the run still fits the empty buffer. On failure both stay as they were.
    bool flush() {
        std::size_t done = 0;
        while (done < buffer.size()) {
            const ssize_t n = ::pwrite(fd, buffer.data() + done, buffer.size() - done,
                                       static_cast<off_t>(base + done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                zip_error_set(&error, ZIP_ER_WRITE, errno);
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        base += buffer.size();
        buffer.clear();
        return true;
    }

    bool write(const char* data, std::size_t length) {
        // The buffer covers one run of the file: a write outside it starts a new one.
        if (position < base || position > base + buffer.size()) {
            if (!flush()) return false;
            base = position;
        }
        // The part that falls on buffered bytes replaces them and the rest is appended. With base
        // 0, 100 bytes buffered and position 30, a write of 80 replaces 70 and appends 10, leaving
        // 110 bytes and position 110.
        const std::size_t at = static_cast<std::size_t>(position - base);
        const std::size_t overlap = std::min(length, buffer.size() - at);
        buffer.replace(at, overlap, data, overlap);
        buffer.append(data + overlap, length - overlap);
        position += length;
        // Going back to fill in a header must not shorten the known length, from which seeks
        // relative to the end are computed.
        end = std::max(end, position);
        return buffer.size() < kBufferSize || flush();
    }

    // Also works with no file open, when it only unlinks the path.
    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        buffer.clear();
        ::unlink(path.c_str());
    }
};

zip_int64_t target_command(Target* target, void* data, zip_uint64_t length,
                           zip_source_cmd_t command) {
    switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        // The archive is always new: there is nothing to read.
        case ZIP_SOURCE_OPEN:
        case ZIP_SOURCE_CLOSE:
        case ZIP_SOURCE_READ:
        case ZIP_SOURCE_TELL:
            return 0;
        case ZIP_SOURCE_SEEK:
            // Measured against an empty file, so that only a seek to 0 succeeds.
            return zip_source_seek_compute_offset(0, 0, data, length, &target->error) < 0 ? -1 : 0;
        case ZIP_SOURCE_STAT: {
            // No field is marked valid: neither a size nor a time is claimed.
            zip_stat_init(static_cast<zip_stat_t*>(data));
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_BEGIN_WRITE:
            // The file first appears here, when libzip starts writing, and one already at the path
            // is emptied.
            target->fd =
                ::open(target->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (target->fd < 0) {
                zip_error_set(&target->error, ZIP_ER_OPEN, errno);
                return -1;
            }
            // A write can carry the buffer past the flush threshold before it is emptied; with 64
            // KiB to spare, writes up to that size cause no reallocation.
            target->buffer.reserve(Target::kBufferSize + (64 << 10));
            target->base = target->position = target->end = 0;
            return 0;
        case ZIP_SOURCE_WRITE:
            if (!target->write(static_cast<const char*>(data), static_cast<std::size_t>(length))) {
                return -1;
            }
            return static_cast<zip_int64_t>(length);
        case ZIP_SOURCE_SEEK_WRITE: {
            // An offset before the start or past `end` is refused, so the file gets no gaps.
            const zip_int64_t offset = zip_source_seek_compute_offset(target->position, target->end,
                                                                      data, length, &target->error);
            if (offset < 0) return -1;
            target->position = static_cast<zip_uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(target->position);
        case ZIP_SOURCE_COMMIT_WRITE:
            if (!target->flush()) return -1;
            // On disk before it is renamed into place, so that a power cut leaves one book.
            if (::fsync(target->fd) != 0) {
                zip_error_set(&target->error, ZIP_ER_WRITE, errno);
                return -1;
            }
            // The descriptor is forgotten before the result is checked, so that a failed close is
            // not repeated by a later discard. After success the -1 also makes the free command
            // keep the file.
            if (::close(std::exchange(target->fd, -1)) != 0) {
                zip_error_set(&target->error, ZIP_ER_CLOSE, errno);
                return -1;
            }
            return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_REMOVE:
            target->discard();
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&target->error, data, length);
        case ZIP_SOURCE_FREE:
            if (target->fd >= 0) target->discard();  // never committed
            zip_error_fini(&target->error);
            delete target;
            return 0;
        default:
            zip_error_set(&target->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

// Passes libzip's commands on and turns an exception, such as the buffer running out of memory,
// into an error code and -1.
zip_int64_t target_callback(void* state, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
    auto* target = static_cast<Target*>(state);
    try {
        return target_command(target, data, length, command);
    } catch (const std::bad_alloc&) {  // nothing may cross libzip's C frames
        zip_error_set(&target->error, ZIP_ER_MEMORY, 0);
    } catch (...) {
        zip_error_set(&target->error, ZIP_ER_INTERNAL, 0);
    }
    return -1;
}

}  // namespace

struct ZipWriter::Archive {
    // Null when opening failed and after a successful close; add() and close() then return false.
    zip_t* zip = nullptr;
};

ZipWriter::ZipWriter(const std::string& path) : m_archive(std::make_unique<Archive>()) {
    auto* target = new Target;
    target->path = path;
    zip_error_init(&target->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(target_callback, target, &error);
    // ZIP_TRUNCATE starts from an empty archive, so the source is never asked for old contents. On
    // success the archive owns the source, and through it the target.
    if (source) m_archive->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!m_archive->zip) {
        if (source) {
            zip_source_free(source);  // frees the target too
        } else {
            // With no source made, no free command will come, so the target is released by hand.
            zip_error_fini(&target->error);
            delete target;
        }
        fail(zip_error_code_zip(&error), zip_error_code_system(&error));
    }
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter() {
    // Drops the archive without writing it; freeing its source also deletes the target.
    if (m_archive->zip) zip_discard(m_archive->zip);
}

// Builds the message from libzip's code and errno together. The errno is kept only for codes that
// carry one: a failed write on a full disk keeps ENOSPC, running out of memory gives 0.
void ZipWriter::fail(int zip_code, int system_code) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    error.sys_err = system_code;
    m_system_error = zip_error_system_type(&error) == ZIP_ET_SYS ? system_code : 0;
    m_error_text = zip_error_strerror(&error);
    zip_error_fini(&error);
}

// The producer is not called here but when libzip asks for the entry, so whatever it refers to
// must live until close() has returned or the writer is destroyed.
bool ZipWriter::add(const std::string& name, Method method, Producer producer) {
    zip_t* zip = m_archive->zip;
    if (!zip) return false;
    auto* entry = new LazyEntry;
    entry->producer = std::move(producer);
    zip_error_init(&entry->error);
    zip_source_t* source = zip_source_function(zip, lazy_callback, entry);
    if (!source) {
        zip_error_fini(&entry->error);
        delete entry;
        fail(ZIP_ER_MEMORY, 0);
        return false;
    }
    // The name must be UTF-8. Without the overwrite flag, a name already in the archive is
    // refused.
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    // libzip takes over the source only when the call succeeds; until then it is freed here.
    if (index < 0) {
        zip_source_free(source);  // frees the entry too
        const zip_error_t* error = zip_get_error(zip);
        fail(zip_error_code_zip(error), zip_error_code_system(error));
        return false;
    }
    const bool stored = method == Method::Store;
    // Level 1 is deflate's fastest. On failure the source is left alone, since the archive already
    // owns it.
    if (zip_set_file_compression(zip, static_cast<zip_uint64_t>(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored ? 0 : 1) != 0) {
        const zip_error_t* error = zip_get_error(zip);
        fail(zip_error_code_zip(error), zip_error_code_system(error));
        return false;
    }
    return true;
}

// Does the real work: producers run, entries are compressed and the file is written and synced in
// this call, so a producer's failure shows up here and not in add().
bool ZipWriter::close() {
    zip_t* zip = m_archive->zip;
    if (!zip) return false;
    if (zip_close(zip) == 0) {
        // A successful zip_close has freed the archive; the destructor must not discard it again.
        m_archive->zip = nullptr;
        return true;
    }
    const zip_error_t* error = zip_get_error(zip);
    fail(zip_error_code_zip(error), zip_error_code_system(error));
    return false;  // the destructor discards it
}

}  // namespace paperlark

#include "crawl/cover.h"

#include <filesystem>
#include <system_error>

#include "records/book_file.h"
#include "records/records.h"
#include "retrieval/image.h"
#include "retrieval/request_options.h"
#include "state/status.h"

namespace paperlark {

void keep_book_info(App& app, const CrawlJob& job) {
    if (job.book_info.empty()) return;
    app.ui.run_file_work([&job] {
        if (read_book_file(job.directory).cover != job.book_info.cover) {
            while (const std::optional<std::string> old = cover_file(job.directory)) {
                std::error_code error;
                if (!std::filesystem::remove(*old, error)) break;
            }
        }
        try {
            write_book_file(job.directory, job.book_info);
        } catch (const WriteError&) {
            // A disk that refuses it refuses the chapters next, and says so there.
        }
    });
}

void fetch_cover(App& app, const CrawlJob& job, Pacing& pacing) {
    const std::string& address = job.book_info.cover;
    if (address.empty() || !job.settings.images || cover_file(job.directory)) return;
    if (!wait_responsive(app, pacing.before_request())) return;
    show_process(app, 0, static_cast<long long>(job.list.size()), "正在下载封面……");
    http::Request request =
        picture_request(job.settings, job.toc_address, job.settings.connect_timeout);
    FetchedImage image;
    app.fetch([&](const std::atomic<bool>& cancel) {
        request.cancel = &cancel;
        image = fetch_image(address, request);
    });
    if (image.throttled) pacing.chapter_answered(true);
    std::string reason = image.check.problem;
    std::string file;
    if (image.check.tiny()) {
        reason = "图片太小，不是封面";
    } else if (image.check.kind) {
        const std::string name = std::string("cover.") + file_extension(*image.check.kind);
        file = std::string(kImagesFolder) + "/" + name;
        app.ui.run_file_work([&] {
            if (const auto problem = write_image_file(job.directory, name, image.bytes)) {
                reason = *problem;
                file.clear();
            }
        });
    }
    try {
        RecordFile log(job.directory + "/" + job.settings.crawl_record_name,
                       record_encoding(job.settings), RecordFile::Mode::Append);
        log.write(cover_entry(address, app.clock.local_time_text(), file, reason));
        log.close();
    } catch (const WriteError&) {
        // The pass that follows opens the same record and says so.
    }
}

}  // namespace paperlark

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
    std::error_code missing;
    // A crawl of a book without information into a directory of none has nothing to do.
    if (job.book_info.empty() &&
        !std::filesystem::exists(job.directory + "/" + kBookFileName, missing) &&
        !cover_file(job.directory))
        return;
    app.ui.run_file_work([&job] {
        // The directory's information is this crawl's: what its contents page does not give
        // is no other book's either (an earlier book crawled into the same directory).
        if (job.book_info.cover.empty() ||
            read_book_file(job.directory).cover != job.book_info.cover) {
            while (const std::optional<std::string> old = cover_file(job.directory)) {
                std::error_code error;
                if (!std::filesystem::remove(*old, error)) break;
            }
        }
        if (job.book_info.empty()) {
            remove_book_file(job.directory);
            return;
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
    const auto total = static_cast<long long>(job.list.size());
    show_process(app, 0, total, "正在下载封面……");
    http::Request request =
        picture_request(job.settings, job.toc_address, job.settings.connect_timeout);
    FetchedImage image;
    app.fetch([&](const std::atomic<bool>& cancel) {
        request.cancel = &cancel;
        image = fetch_image(address, request);
    });
    if (image.throttled) pacing.chapter_answered(true);
    // A stop or a close: the crawl ends the same way as at any other request.
    if (image.cancelled) return;
    std::string reason = image.check.problem;
    std::string name;
    if (image.check.tiny()) {
        reason = "图片太小，不是封面";
    } else if (image.check.kind) {
        name = std::string("cover.") + file_extension(*image.check.kind);
        app.ui.run_file_work([&] {
            if (const auto problem = write_image_file(job.directory, name, image.bytes)) {
                reason = *problem;
                name.clear();
            }
        });
    }
    // The crawl record holds chapter entries alone: the outcome is told in the status line,
    // and why the cover was not taken stays beside the book's information.
    if (!name.empty()) {
        show_process(app, 0, total,
                     "封面已保存为“" + std::string(kImagesFolder) + "\\" + name + "”");
        return;
    }
    show_process(app, 0, total, "封面未采用：" + reason);
    app.ui.run_file_work([&] {
        try {
            write_book_file(job.directory, job.book_info, reason);
        } catch (const WriteError&) {
            // The pass that follows writes into the same directory and says so.
        }
    });
}

}  // namespace paperlark

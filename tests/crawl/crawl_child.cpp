// A crawl in a process of its own, for tests that kill it at chosen moments:
//   crawl_child start ADDRESS SAVE_DIR CHAPTERS   crawls chapters 1.html … CHAPTERS.html
//   crawl_child resume SAVE_DIR                   "重 试" in a fresh run, from the record
// Automatic retry; every box is closed. Exits 0 when the crawl has finished. PARALLEL in
// the environment sets the key of that name.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "crawl/crawl.h"
#include "crawl/retry.h"
#include "support/scripted_ui.h"

int main(int argc, char** argv) {
    namespace pl = paperlark;
    pl::testing::ScriptedUi ui;
    pl::testing::FakeClock clock;
    pl::App app(ui, clock);
    app.state.retry_mode = pl::RetryMode::UntilDone;
    if (const char* parallel = std::getenv("PARALLEL"))
        app.state.settings.parallel = std::atoi(parallel);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "start" && argc == 5) {
        app.state.toc_address = argv[2];
        app.state.save_path = argv[3];
        const int chapters = std::atoi(argv[4]);
        for (int i = 1; i <= chapters; ++i)
            app.state.list.append("第" + std::to_string(i) + "章", std::to_string(i) + ".html", i);
        pl::but_go_clicked(app);
    } else if (mode == "resume" && argc == 3) {
        app.state.save_path = argv[2];
        pl::but_retry_clicked(app);
    } else {
        std::fprintf(stderr,
                     "usage: crawl_child start ADDRESS SAVE_DIR CHAPTERS | resume SAVE_DIR\n");
        return 2;
    }
    const bool finished = app.state.status_text.starts_with("抓取完成！");
    for (const auto& box : ui.shown)
        std::fprintf(stderr, "%s: %s\n", box.title.c_str(), box.text.c_str());
    return finished ? 0 : 1;
}

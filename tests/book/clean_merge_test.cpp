// "清理广告后合并" through the handler: the book without what was chosen, the choice kept in
// "@ clean.txt" and offered again, an update cleaned the same way, the chapter files as
// they were.
#include "book/clean_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "base/codec.h"
#include "book/cleaning.h"
#include "book/cleaning_choice.h"
#include "book/merge.h"
#include "book/stamped_book.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace paperlark {
namespace {

namespace fs = std::filesystem;

std::string chapter_name(int n) {
    std::string number = std::to_string(n);
    number.insert(0, 4 - std::min<std::size_t>(4, number.size()), '0');
    return number + " 第" + std::to_string(n) + "章.txt";
}

// Chapter n of the stamped book as the choice below leaves it.
std::string cleaned(int n) {
    const std::string number = std::to_string(n);
    std::string text = "第" + number + "章 风起\n　　山风穿过松林，少年握紧手中的长剑，第" +
                       number + "次望向远处。\n";
    if (n % 2 == 0) text += "　　“师父！”\n";
    if (n <= 4) text += "　　他走了" + number + "步。请记住本书首发域名：biquge.la。她笑了。\n";
    if (n <= 2) text += "　　他点点头。\n";
    return text + "　　Mr.Li 说，夜色渐深，第" + number + "夜。\n　　前路漫漫，他却没有丝毫犹豫。" +
           number + "\n";
}

class CleanMerge : public ::testing::Test {
  protected:
    CleanMerge() : app(ui) {
        app.state.save_path = dir.path().string();
        app.state.book_name = "书";
        const std::vector<std::string> book = testing::stamped_book();
        for (int n = 1; n <= 10; ++n)
            testing::write_file(dir / chapter_name(n), book[static_cast<std::size_t>(n - 1)]);
    }
    std::size_t found(const CleaningOffer& offer, std::string_view text) const {
        for (std::size_t i = 0; i < offer.found.size(); ++i)
            if (offer.found[i].text == text) return i;
        ADD_FAILURE() << "not found: " << text;
        return 0;
    }

    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app;
};

TEST_F(CleanMerge, TheBookLosesWhatWasChosenAndTheChoiceIsKept) {
    // The fragment left unchecked, a rule added; the other defaults kept.
    ui.cleaning_choices.push_back([this](const CleaningOffer& offer) {
        CleaningChoice choice;
        choice.action = CleaningAction::Merge;
        for (const FoundLine& line : offer.found) choice.checked.push_back(line.checked);
        choice.checked[found(offer, "请记住本书首发域名：biquge.la")] = false;
        choice.rules = "re:^叮!.*$\n";
        return choice;
    });
    const std::string first_chapter = testing::read_file(dir / chapter_name(1));
    but_clean_merge_clicked(app);
    ASSERT_EQ(ui.cleaning_offers.size(), 1u);
    const CleaningOffer& offer = ui.cleaning_offers.front();
    EXPECT_EQ(offer.chapters, 10u);
    EXPECT_EQ(offer.preview.size(), 3u);
    EXPECT_EQ(offer.found.size(), 6u);
    // What the dialog shows as the count: three stamp lines a chapter or so, and the rule.
    const std::atomic<bool> cancel{false};
    const RemovalCount count = offer.count("请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ\nre:^叮!.*$\n",
                                           cancel, [](std::size_t, std::size_t) {});
    EXPECT_EQ(count.lines, 14u);
    EXPECT_EQ(count.fragments, 0u);

    std::string expected;
    for (int n = 1; n <= 10; ++n) expected += cleaned(n);
    EXPECT_EQ(testing::read_file(dir / "书.txt"), expected);
    EXPECT_EQ(testing::read_file(dir / chapter_name(1)), first_chapter);  // as crawled
    const std::string rules = testing::read_file(dir / "@ clean.txt");
    EXPECT_NE(rules.find("\n请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ\n"), std::string::npos)
        << rules;
    EXPECT_EQ(rules.find("biquge.la"), std::string::npos) << rules;
    EXPECT_TRUE(rules.ends_with("\nre:^叮!.*$\n")) << rules;

    // Opened again: the choice as it was left.
    but_clean_merge_clicked(app);
    ASSERT_EQ(ui.cleaning_offers.size(), 2u);
    const CleaningOffer& again = ui.cleaning_offers.back();
    EXPECT_FALSE(again.found[found(again, "请记住本书首发域名：biquge.la")].checked);
    EXPECT_TRUE(again.found[found(again, "请记住本书首发域名：ｂｉｑｕｇｅ．ｃｏｍ")].checked);
    EXPECT_FALSE(again.found[found(again, "“师父！”")].checked);
    EXPECT_EQ(again.rules, "re:^叮!.*$\n");

    // An update is cleaned the same way; the plain merge never takes the rules file in.
    // The chapters merged were deleted, as a Yes to the merge's question does.
    for (int n = 1; n <= 10; ++n) fs::remove(dir / chapter_name(n));
    const auto eleventh = [](std::string text) {
        for (std::size_t at = text.find("10"); at != std::string::npos; at = text.find("10"))
            text.replace(at, 2, "11");
        return text;
    };
    testing::write_file(dir / chapter_name(11), eleventh(testing::stamped_book()[9]));
    but_append_clicked(app);
    const std::string book = testing::read_file(dir / "书.txt");
    EXPECT_TRUE(book.starts_with(expected));
    EXPECT_EQ(book.substr(expected.size()), eleventh(cleaned(10)));
    but_merge_clicked(app);
    EXPECT_EQ(testing::read_file(dir / "书.txt").find("清理广告的规则"), std::string::npos);
}

// Nothing chosen: the plain merge's book and no rules file; Simplified Chinese is refused
// for a book in an encoding that cannot hold it.
TEST_F(CleanMerge, NothingChosenIsThePlainBookAndBig5RefusesSimplified) {
    testing::write_file(dir / "@ clean.txt", "re:^x$\n");
    const auto nothing = [](const CleaningOffer& offer) {
        CleaningChoice choice;
        choice.action = CleaningAction::Merge;
        choice.checked.assign(offer.found.size(), false);
        return choice;
    };
    ui.cleaning_choices.push_back(nothing);
    but_clean_merge_clicked(app);
    std::string plain;
    for (int n = 1; n <= 10; ++n) plain += testing::read_file(dir / chapter_name(n));
    EXPECT_EQ(testing::read_file(dir / "书.txt"), plain);
    EXPECT_FALSE(fs::exists(dir / "@ clean.txt"));

    app.state.encoding = "big5";
    for (int n = 1; n <= 10; ++n) {
        testing::write_file(
            dir / chapter_name(n),
            codec::encode(testing::stamped_book()[static_cast<std::size_t>(n - 1)], "big5"));
    }
    const std::string book_before = testing::read_file(dir / "书.txt");
    ui.shown.clear();
    ui.cleaning_choices.push_back([&nothing](const CleaningOffer& offer) {
        CleaningChoice choice = nothing(offer);
        choice.simplify = true;
        return choice;
    });
    but_clean_merge_clicked(app);
    ASSERT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.shown[0].text,
              "繁体转简体后的简体字无法全部用“big5”编码写入书籍，请先把编码框改为 utf-8 或 "
              "gb18030 再合并。合并已取消，所有文件均未改动。");
    EXPECT_EQ(testing::read_file(dir / "书.txt"), book_before);
}

// Simplified Chinese in a GBK book: what OpenCC gives beyond GBK (鈇 becomes 𫓧) is
// written as GB18030 writes it, which the book's GBK label reads.
TEST_F(CleanMerge, SimplifiedCharactersBeyondGbkReachTheGbkBook) {
    app.state.encoding = "gbk";
    for (int n = 1; n <= 10; ++n)
        testing::write_file(dir / chapter_name(n),
                            codec::encode("第" + std::to_string(n) + "章\n鈇鉞\n", "gbk"));
    ui.cleaning_choices.push_back([](const CleaningOffer& offer) {
        CleaningChoice choice;
        choice.action = CleaningAction::Merge;
        choice.checked.assign(offer.found.size(), false);
        choice.simplify = true;
        return choice;
    });
    but_clean_merge_clicked(app);
    bool invalid = false;
    const std::string book = codec::decode(testing::read_file(dir / "书.txt"), "gbk", &invalid);
    EXPECT_FALSE(invalid);
    EXPECT_EQ(book.substr(0, book.find("第2章")), "第1章\n𫓧钺\n");
}

// A rules file over the limit is refused before anything is read or written, by the
// cleaning and by an update; at the limit it is used.
TEST_F(CleanMerge, ARulesFileOverTheLimitIsRefusedAndKept) {
    const std::string rules_path = (dir / "@ clean.txt").string();
    const std::string book_before = "第0章 序\n";
    for (const std::size_t size : {cleaning::kRulesFileLimit, cleaning::kRulesFileLimit + 1}) {
        SCOPED_TRACE(size);
        const bool refused = size > cleaning::kRulesFileLimit;
        const std::string rules = "#" + std::string(size - 2, 'x') + "\n";
        const std::string message = "无法读取清理广告的规则文件“" + rules_path +
                                    "”：文件超过 1 MB。合并已取消，所有文件均未改动。";
        const auto expect_refused = [&] {
            std::vector<std::string> told;
            for (const testing::ShownBox& box : ui.shown)
                if (box.kind == testing::ShownBox::Information) told.push_back(box.text);
            EXPECT_EQ(told,
                      refused ? std::vector<std::string>{message} : std::vector<std::string>{});
            // Compared whole, not printed: a megabyte.
            if (refused) {
                EXPECT_TRUE(testing::read_file(dir / "@ clean.txt") == rules);
            }
            EXPECT_EQ(testing::read_file(dir / "书.txt") == book_before, refused);
        };

        testing::write_file(dir / "@ clean.txt", rules);
        testing::write_file(dir / "书.txt", book_before);
        ui.shown.clear();
        ui.cleaning_offers.clear();
        ui.cleaning_choices.assign(1, [](const CleaningOffer& offer) {
            CleaningChoice choice;
            choice.action = CleaningAction::Merge;
            for (const FoundLine& line : offer.found) choice.checked.push_back(line.checked);
            return choice;
        });
        but_clean_merge_clicked(app);
        EXPECT_EQ(ui.cleaning_offers.size(), refused ? 0u : 1u);
        expect_refused();

        testing::write_file(dir / "@ clean.txt", rules);
        testing::write_file(dir / "书.txt", book_before);
        ui.shown.clear();
        but_append_clicked(app);
        expect_refused();
    }
}

// A book stamped as mirrors stamp it, cleaned with the dialog's defaults, is the book as
// written, byte for byte; the dialog's count is what the merge took out.
TEST(CleanMergeDefaults, LeaveTheBookAsWritten) {
    testing::ScriptedUi ui;
    testing::TempDir dir;
    App app(ui);
    app.state.save_path = dir.path().string();
    app.state.book_name = "书";
    const std::vector<std::string> stamped = testing::mirrored_book(true);
    std::string written;
    for (std::size_t i = 0; i < stamped.size(); ++i) {
        testing::write_file(dir / chapter_name(static_cast<int>(i + 1)), stamped[i]);
        written += testing::mirrored_book(false)[i];
    }
    RemovalCount counted;
    ui.cleaning_choices.push_back([&counted](const CleaningOffer& offer) {
        CleaningChoice choice;
        choice.action = CleaningAction::Merge;
        std::vector<std::string> checked;
        for (const FoundLine& line : offer.found) {
            choice.checked.push_back(line.checked);
            if (line.checked) checked.push_back(line.text);
        }
        const std::atomic<bool> cancel{false};
        counted = offer.count(cleaning::chosen_rules_text(checked, ""), cancel,
                              [](std::size_t, std::size_t) {});
        return choice;
    });
    but_clean_merge_clicked(app);
    EXPECT_EQ(testing::read_file(dir / "书.txt"), written);
    EXPECT_EQ(counted.lines, 10u + 16u);
    EXPECT_EQ(counted.fragments, 5u);

    // Each stamp is offered whole, none of its sentences alone; the story's own lines
    // are offered unchecked.
    ASSERT_EQ(ui.cleaning_offers.size(), 1u);
    std::vector<std::string> offered;
    for (const FoundLine& line : ui.cleaning_offers[0].found) {
        offered.push_back(std::to_string(line.chapters) + (line.checked ? " ☑ " : " ☐ ") +
                          (line.fragment ? "片段 " : "") + line.text);
    }
    EXPECT_EQ(offered,
              (std::vector<std::string>{
                  "16 ☑ 请记住本书首发域名：ｂｉｑｕｇｅ５．ｃｏｍ。"
                  "笔趣阁手机版阅读网址：ｍ．ｂｉｑｕｇｅ５．ｃｏｍ",
                  "10 ☑ 天才一秒记住本站地址：[笔趣阁] https://www.bqg55.cc 最快更新！无广告！",
                  "8 ☐ “叮！系统任务已更新。”",
                  "5 ☑ 片段 www．ｂｉｑｕｇｅ５．ｃｏｍ",
                  "1 ☐ 片段 biquge5.com",
              }));
}

TEST_F(CleanMerge, CancelChangesNothing) {
    but_clean_merge_clicked(app);
    EXPECT_FALSE(fs::exists(dir / "书.txt"));
    EXPECT_FALSE(fs::exists(dir / "@ clean.txt"));
    EXPECT_TRUE(ui.shown.empty());
}

// The dialog's count runs on a thread of its own; the flag set from here ends it between
// two lines, also inside a pattern that backtracks long on each.
TEST_F(CleanMerge, TheCountEndsWhenCancelledDuringItsRun) {
    but_clean_merge_clicked(app);
    ASSERT_EQ(ui.cleaning_offers.size(), 1u);
    const CleaningOffer offer = ui.cleaning_offers.front();
    std::atomic<bool> cancel{false};
    std::atomic<std::size_t> calls{0};
    std::thread counting([&] {
        offer.count("re:(.*)(.*)(.*)#\n", cancel, [&](std::size_t, std::size_t) { ++calls; });
    });
    while (calls == 0) std::this_thread::yield();
    cancel = true;
    const std::size_t at_cancel = calls;
    counting.join();
    EXPECT_LE(calls - at_cancel, 1u);
}

// Closing the window while the chapters are cleaned: no book, no temporary file, the
// rules file and the book that was there as they were.
TEST_F(CleanMerge, ClosingTheWindowChangesNothingDuringItsFetch) {
    for (const CleaningAction action : {CleaningAction::Merge, CleaningAction::Epub}) {
        SCOPED_TRACE(static_cast<int>(action));
        const std::string rules = "re:(.*)(.*)(.*)#\n";
        testing::write_file(dir / "@ clean.txt", rules);
        testing::write_file(dir / "书.txt", "旧书");
        ui.cancel_fetches = false;
        ui.fetches = 0;
        ui.cleaning_choices.assign(1, [action](const CleaningOffer& offer) {
            CleaningChoice choice;
            choice.action = action;
            for (const FoundLine& line : offer.found) choice.checked.push_back(line.checked);
            choice.rules = offer.rules;
            return choice;
        });
        // The search is the first fetch, the cleaning the second.
        ui.clicks_in_fetch[2] = [this] { ui.cancel_fetches = true; };
        but_clean_merge_clicked(app);
        EXPECT_EQ(ui.fetches, 2);
        EXPECT_EQ(testing::read_file(dir / "书.txt"), "旧书");
        EXPECT_EQ(testing::read_file(dir / "@ clean.txt"), rules);
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            ++files;
            EXPECT_TRUE(entry.path().filename().string().ends_with(".txt")) << entry.path();
        }
        EXPECT_EQ(files, 12u);
    }
}

}  // namespace
}  // namespace paperlark

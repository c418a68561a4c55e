/*
 * Checks how choosing a site sets the encoding and opens its address, and how the directory button
 * expands and stores a path. Both run against a scripted UI that hands out queued answers in order
 * and records the boxes shown, so a test can check the order of question and browser as well as
 * their texts. The site tests share a fixture whose names and addresses are matched by index; two
 * directory tests replace HOME for the length of a scope.
 */
#include "actions/site_picker.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/scripted_ui.h"

namespace paperlark {
namespace {

using testing::ShownBox;

// The name keeps everything before the chosen parenthesis, trailing blanks included, and text
// after the closing one is dropped. In "a (b) c (d" the last "(" has no ")" behind it, so the one
// before it counts and gives "b"; in "x (a)b)" the last ")" ends the encoding, giving "a)b". Empty
// parentheses give an empty encoding, which differs from none.
TEST(SplitSiteEntry, AtTheLastOpeningParenthesisWithAClosingOneAfterIt) {
    struct Case {
        const char* entry;
        const char* name;
        std::optional<std::string> encoding;
    };
    const Case cases[] = {
        {"起点中文网  (utf-8)", "起点中文网  ", "utf-8"},
        {"abc (x) (utf-8)", "abc (x) ", "utf-8"},
        {"abc (utf-8) new", "abc ", "utf-8"},
        {"a (b) c (d", "a ", "b"},
        {"x (a)b)", "x ", "a)b"},
        {"abc (gb18030", "abc (gb18030", std::nullopt},
        {"abc", "abc", std::nullopt},
        {"abc)", "abc)", std::nullopt},
        {"()", "", ""},
        {"全角（gbk）", "全角（gbk）", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const SiteEntry entry = split_site_entry(c.entry);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.encoding, c.encoding);
    }
}

// Records the encoding name at the moment the question is asked.
class PickerUi : public testing::ScriptedUi {
  public:
    // Recorded before the base class answers, so a test can tell an encoding set ahead of the
    // question from one set after it. state must point to the app's state by then.
    Answer ask_yes_no_cancel(const std::string& title, const std::string& text) override {
        encoding_at_question.push_back(state->encoding);
        return ScriptedUi::ask_yes_no_cancel(title, text);
    }
    const AppState* state = nullptr;
    std::vector<std::string> encoding_at_question;
};

class SitePicker : public ::testing::Test {
  protected:
    // Five names but four addresses, so position 4 has a name and no address. ui is declared
    // before app because app is constructed with it.
    SitePicker() : app(ui) {
        ui.state = &app.state;
        app.state.site_names = {"甲站  (gbk)", "乙站", "丙站 (big-5x)", "丁站  (utf-8)",
                                "戊站 (gb18030)"};
        app.state.site_addresses = {"http://a.example/", "https://b.example/", "file:///etc/passwd",
                                    "HTTP://d.example/"};
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> urls;
        for (const ShownBox& box : ui.shown)
            if (box.kind == ShownBox::Browser) urls.push_back(box.text);
        return urls;
    }
    PickerUi ui;
    App app;
};

TEST_F(SitePicker, SetsTheEncodingBeforeAskingAndOpensOnlyOnYes) {
    // Taken in call order: position 0 gets Yes, 2 gets No, 0 again gets Cancel and 1 gets Yes.
    ui.yes_no_cancel_answers = {Answer::Yes, Answer::No, Answer::Cancel, Answer::Yes};
    open_web_url(app, 0);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[0].kind, ShownBox::YesNoCancel);
    EXPECT_EQ(ui.shown[0].title, "打开网址");
    EXPECT_EQ(ui.shown[0].text, "是否要在浏览器中打开【甲站  】“http://a.example/”网页?");
    EXPECT_EQ(opened(), std::vector<std::string>{"http://a.example/"});
    EXPECT_EQ(app.state.site_box_text, "甲站  (gbk)");

    // No and Cancel open nothing; the encoding stays, also one outside the four choices.
    open_web_url(app, 2);
    EXPECT_EQ(app.state.encoding, "big-5x");
    open_web_url(app, 0);
    EXPECT_EQ(app.state.encoding, "gbk");
    EXPECT_EQ(ui.encoding_at_question, (std::vector<std::string>{"gbk", "big-5x", "gbk"}));
    EXPECT_EQ(opened().size(), 1u);

    // Without parentheses the encoding stays and the whole entry is the name.
    open_web_url(app, 1);
    EXPECT_EQ(app.state.encoding, "gbk");
    EXPECT_EQ(ui.shown.back().kind, ShownBox::Browser);
    // The last call added the question and then the browser box, so the question is second from
    // the end.
    EXPECT_EQ(ui.shown[ui.shown.size() - 2].text,
              "是否要在浏览器中打开【乙站】“https://b.example/”网页?");
    EXPECT_EQ(app.state.site_box_text, "乙站");
}

TEST_F(SitePicker, OpensOnlyWebAddresses) {
    ui.yes_no_cancel_answers = {Answer::Yes, Answer::Yes, Answer::Yes};
    open_web_url(app, 2);  // file:
    open_web_url(app, 3);  // the scheme in capitals is still the web
    open_web_url(app, 4);  // no "site=" line at this position
    EXPECT_EQ(opened(), std::vector<std::string>{"HTTP://d.example/"});
    // The empty address still gets its question, but even after Yes no browser box follows it.
    EXPECT_EQ(ui.shown.back().text, "是否要在浏览器中打开【戊站 】“”网页?");
    EXPECT_EQ(app.state.encoding, "gb18030");
}

TEST_F(SitePicker, PositionOutsideTheListIsIgnored) {
    open_web_url(app, -1);
    open_web_url(app, 5);
    EXPECT_TRUE(ui.shown.empty());
    EXPECT_EQ(app.state.site_box_text, "选择后可以打开链接");
}

class HomeVariable {
  public:
    explicit HomeVariable(const char* value) {
        // Copied, because setenv may invalidate the string getenv returned. An empty optional
        // means HOME was unset, so the destructor unsets it again instead of leaving it empty.
        if (const char* old = std::getenv("HOME")) m_old = old;
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
    }
    ~HomeVariable() {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }

  private:
    std::optional<std::string> m_old;
};

TEST(DirectoryChooser, OpensOnTheExpandedPath) {
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    // Copied, since later password database calls may overwrite the static record.
    const std::string root_home = root->pw_dir;
    const HomeVariable home("/home/书/");
    // HOME ends in a slash, yet "~/books" must not get two. An unknown user, or a "~" that is not
    // the first character, leaves the path as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"~/books", "/home/书/books"},
        {"~", "/home/书"},
        {"~/", "/home/书/"},
        {"~root/x", root_home + "/x"},
        {"~root", root_home},
        {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"/tmp/~/x", "/tmp/~/x"},
        {"books~", "books~"},
        {"", ""},
    };
    for (const auto& [path, initial] : cases) {
        testing::ScriptedUi ui;
        App app(ui);
        app.state.save_path = path;
        but_sel_path_clicked(app);  // cancelled
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].kind, ShownBox::Chooser);
        EXPECT_EQ(ui.shown[0].title, "保存文件/目录");
        EXPECT_EQ(ui.shown[0].text, initial) << path;
        // Only the chooser sees the expansion; after a cancel the stored path keeps its "~".
        EXPECT_EQ(app.state.save_path, path);
    }
}

TEST(DirectoryChooser, HomeFromThePasswordDatabaseWithoutHomeVariable) {
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);
    const std::string own_home = me->pw_dir;
    const HomeVariable home(nullptr);
    EXPECT_EQ(expand_home("~/a"), (own_home == "/" ? "" : own_home) + "/a");
}

TEST(DirectoryChooser, TakesThePathExactlyAsChosen) {
    testing::ScriptedUi ui;
    App app(ui);
    app.state.save_path = "~/old";
    ui.chosen_directories = {"/tmp/新 目录/"};
    but_sel_path_clicked(app);
    EXPECT_EQ(app.state.save_path, "/tmp/新 目录/");
    app.state.save_path = "";
    but_sel_path_clicked(app);  // cancelled: the empty path stays
    EXPECT_EQ(app.state.save_path, "");
}

}  // namespace
}  // namespace paperlark

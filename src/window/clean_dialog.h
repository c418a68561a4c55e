// The dialog of "清理广告后合并": the lines found, checkable; the user's rules with their
// errors; "繁体转简体"; a preview of the first chapters with what goes struck through, and
// the count over the whole book, kept up to date as boxes and rules change.
#pragma once

#include <QDialog>
#include <atomic>
#include <thread>

#include "book/cleaning.h"
#include "book/cleaning_choice.h"
#include "state/user_interface.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTextEdit;
class QTimer;

namespace paperlark {

// By chapter of the preview, by line: what the cleaning does with it.
using PreviewVerdicts = std::vector<std::vector<cleaning::LineVerdict>>;

class CleanDialog : public QDialog {
    Q_OBJECT

  public:
    CleanDialog(const CleaningOffer& offer, QWidget* parent);
    // Ends the count under way before the dialog goes.
    ~CleanDialog() override;
    CleaningChoice choice() const;

  private:
    // The rules in force: the checked lines, then the user's.
    std::string rules_text() const;
    void update_view();
    // The count over the whole book runs on a thread of its own; a new one abandons the
    // one under way, whose results, posted late, are told apart by their generation.
    void start_count(const std::string& text);
    void stop_count();
    void count_progressed(unsigned generation, std::size_t done, std::size_t total);
    void count_done(unsigned generation, const RemovalCount& count,
                    const PreviewVerdicts& verdicts);
    void show_preview(PreviewVerdicts verdicts);
    void show_errors();

    const CleaningOffer& m_offer;
    CleaningAction m_action = CleaningAction::Cancel;
    QListWidget* m_found = nullptr;
    QPlainTextEdit* m_rules = nullptr;
    QLabel* m_errors = nullptr;
    QCheckBox* m_simplify = nullptr;
    QTextEdit* m_preview = nullptr;
    QLabel* m_count = nullptr;
    QTimer* m_update = nullptr;
    std::vector<std::string> m_rule_lines;   // the user's rules in force, and why each is not
    std::vector<std::string> m_rule_errors;  // (wholly) used, by the preview or the count
    PreviewVerdicts m_preview_verdicts;      // what the preview shows struck through
    std::thread m_counter;
    std::atomic<bool> m_cancel_count{false};
    unsigned m_generation = 0;
};

}  // namespace paperlark

// The dialog of "清理广告后合并": the lines found, checkable; the user's rules with their
// errors; "繁体转简体"; a preview of the first chapters with what goes struck through, and
// the count over the whole book, kept up to date as boxes and rules change.
#pragma once

#include <QDialog>

#include "book/cleaning_choice.h"
#include "state/user_interface.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTextEdit;
class QTimer;

namespace paperlark {

class CleanDialog : public QDialog {
    Q_OBJECT

  public:
    CleanDialog(const CleaningOffer& offer, QWidget* parent);
    CleaningChoice choice() const;

  private:
    // The rules in force: the checked lines, then the user's.
    std::string rules_text() const;
    void update_view();

    const CleaningOffer& m_offer;
    CleaningAction m_action = CleaningAction::Cancel;
    QListWidget* m_found = nullptr;
    QPlainTextEdit* m_rules = nullptr;
    QLabel* m_errors = nullptr;
    QCheckBox* m_simplify = nullptr;
    QTextEdit* m_preview = nullptr;
    QLabel* m_count = nullptr;
    QTimer* m_update = nullptr;
};

}  // namespace paperlark

#include "window/clean_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "base/pattern.h"
#include "book/cleaning.h"

namespace paperlark {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

QString escaped(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toHtmlEscaped();
}

constexpr const char* kStruck = "<s style=\"color:#a00\">";

// The ticks of the match engine each pattern may take on the preview's chapters: a
// hundredth of what it may take over the whole book, a fraction of a second.
constexpr std::uint64_t kPreviewBudget = pattern::Pattern::kBudget / 100;
// Repaints of the count's progress, at most.
constexpr std::size_t kProgressSteps = 100;

// What the cleaner does with each line of the preview's chapters; a heading is kept.
PreviewVerdicts judge_preview(const std::vector<std::string>& chapters,
                              cleaning::Cleaner& cleaner) {
    PreviewVerdicts verdicts;
    for (const std::string& text : chapters) {
        std::vector<cleaning::LineVerdict>& lines = verdicts.emplace_back();
        std::size_t from = 0;
        while (from <= text.size()) {
            const std::size_t end = std::min(text.find('\n', from), text.size());
            const std::string_view line(text.data() + from, end - from);
            lines.push_back(lines.empty() ? cleaning::LineVerdict{} : cleaner.judge(line));
            if (end == text.size()) break;
            from = end + 1;
        }
    }
    return verdicts;
}

bool same(const PreviewVerdicts& a, const PreviewVerdicts& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                          [](const cleaning::LineVerdict& p, const cleaning::LineVerdict& q) {
                              return p.removed == q.removed && p.cuts == q.cuts;
                          });
    });
}

// One chapter as HTML, with what the cleaner removes struck through.
QString chapter_html(const std::string& text, const std::vector<cleaning::LineVerdict>& verdicts) {
    QString html;
    std::size_t from = 0;
    for (std::size_t i = 0; i < verdicts.size() && from <= text.size(); ++i) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line(text.data() + from, end - from);
        const cleaning::LineVerdict& verdict = verdicts[i];
        if (i == 0) {
            html += "<b>" + escaped(line) + "</b>";
        } else if (verdict.removed) {
            html += kStruck + escaped(line) + "</s>";
        } else {
            std::size_t at = 0;
            for (const auto& [a, b] : verdict.cuts) {
                html += escaped(line.substr(at, a - at)) + kStruck +
                        escaped(line.substr(a, b - a)) + "</s>";
                at = b;
            }
            html += escaped(line.substr(std::min(at, line.size())));
        }
        html += "<br/>";
        from = end + 1;
    }
    return html;
}

}  // namespace

CleanDialog::CleanDialog(const CleaningOffer& offer, QWidget* parent)
    : QDialog(parent), m_offer(offer) {
    setObjectName(QStringLiteral("clean_dialog"));
    setWindowTitle(QStringLiteral("清理广告后合并"));
    resize(760, 640);
    auto* layout = new QVBoxLayout(this);

    layout->addWidget(new QLabel(
        QStringLiteral(
            "在%1个章节中找到以下疑似广告（前面的数字为出现的章节数），勾选的将从书籍中删除：")
            .arg(offer.chapters)));
    m_found = new QListWidget(this);
    m_found->setObjectName(QStringLiteral("found_lines"));
    for (const FoundLine& line : offer.found) {
        QString text = QStringLiteral("[%1章] ").arg(line.chapters) + q(line.text);
        if (line.fragment) text += QStringLiteral("（段落中的片段，只删除这一段文字）");
        auto* item = new QListWidgetItem(text, m_found);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(line.checked ? Qt::Checked : Qt::Unchecked);
    }
    if (offer.found.empty()) new QListWidgetItem(QStringLiteral("（未找到疑似广告）"), m_found);
    layout->addWidget(m_found, 2);

    layout->addWidget(
        new QLabel(QStringLiteral("规则（每行一条：普通文字，或“re:"
                                  "”加正则表达式；比较前统一全角半角、大小写，去掉空白）：")));
    m_rules = new QPlainTextEdit(this);
    m_rules->setObjectName(QStringLiteral("rules"));
    m_rules->setPlainText(q(offer.rules));
    m_rules->setMaximumHeight(90);
    layout->addWidget(m_rules);
    m_errors = new QLabel(this);
    m_errors->setObjectName(QStringLiteral("rule_errors"));
    m_errors->setStyleSheet(QStringLiteral("color:#a00"));
    m_errors->setWordWrap(true);
    layout->addWidget(m_errors);

    m_simplify = new QCheckBox(QStringLiteral("繁体转简体"), this);
    m_simplify->setObjectName(QStringLiteral("simplify"));
    m_simplify->setChecked(offer.simplify);
    layout->addWidget(m_simplify);

    layout->addWidget(new QLabel(QStringLiteral("预览（前几章，删除的内容以删除线标出）：")));
    m_preview = new QTextEdit(this);
    m_preview->setObjectName(QStringLiteral("preview"));
    m_preview->setReadOnly(true);
    layout->addWidget(m_preview, 3);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("removal_count"));
    layout->addWidget(m_count);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    const auto button = [&](const char* name, const QString& text, CleaningAction action) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // Enter in the list or the rules must not merge.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, action] {
            m_action = action;
            action == CleaningAction::Cancel ? reject() : accept();
        });
        buttons->addWidget(b);
    };
    button("clean_merge", QStringLiteral("合并"), CleaningAction::Merge);
    button("clean_epub", QStringLiteral("合并为EPUB电子书"), CleaningAction::Epub);
    button("clean_cancel", QStringLiteral("取消"), CleaningAction::Cancel);
    layout->addLayout(buttons);

    // Counting runs over the whole book: after a pause in typing, not at every key.
    m_update = new QTimer(this);
    m_update->setSingleShot(true);
    m_update->setInterval(250);
    connect(m_update, &QTimer::timeout, this, &CleanDialog::update_view);
    connect(m_found, &QListWidget::itemChanged, m_update, qOverload<>(&QTimer::start));
    connect(m_rules, &QPlainTextEdit::textChanged, m_update, qOverload<>(&QTimer::start));
    update_view();
}

std::string CleanDialog::rules_text() const {
    std::vector<std::string> rules;
    for (int i = 0; i < m_found->count() && static_cast<std::size_t>(i) < m_offer.found.size();
         ++i) {
        if (m_found->item(i)->checkState() == Qt::Checked)
            rules.push_back(m_offer.found[static_cast<std::size_t>(i)].text);
    }
    return cleaning::chosen_rules_text(rules, m_rules->toPlainText().toStdString());
}

CleanDialog::~CleanDialog() {
    stop_count();
}

void CleanDialog::update_view() {
    const std::string text = rules_text();
    std::vector<cleaning::Rule> rules = cleaning::parse_rules(text);
    cleaning::Cleaner cleaner(rules);
    // On this thread, so bounded: a few chapters, and a small share of a pattern's budget.
    // The count judges them again as the merge will, and what it finds stands.
    cleaner.limit(kPreviewBudget);
    show_preview(judge_preview(m_offer.preview, cleaner));
    // The user's own rules are the last ones; number them as the user sees them.
    const std::size_t own = cleaning::parse_rules(m_rules->toPlainText().toStdString()).size();
    m_rule_lines.clear();
    m_rule_errors.clear();
    for (std::size_t i = rules.size() - own; i < rules.size(); ++i) {
        m_rule_lines.push_back(rules[i].line);
        m_rule_errors.push_back(rules[i].error);
    }
    show_errors();
    start_count(text);
}

void CleanDialog::show_preview(PreviewVerdicts verdicts) {
    m_preview_verdicts = std::move(verdicts);
    QString preview;
    for (std::size_t i = 0; i < m_offer.preview.size() && i < m_preview_verdicts.size(); ++i) {
        // Blanks as written: the indent is part of what the merge writes.
        preview += "<div style=\"white-space:pre-wrap\">" +
                   chapter_html(m_offer.preview[i], m_preview_verdicts[i]) + "</div><hr/>";
    }
    m_preview->setHtml(preview);
}

void CleanDialog::show_errors() {
    QStringList errors;
    for (std::size_t i = 0; i < m_rule_lines.size(); ++i) {
        if (!m_rule_errors[i].empty())
            errors << QStringLiteral("规则“%1”：%2，已忽略。")
                          .arg(q(m_rule_lines[i]), q(m_rule_errors[i]));
    }
    m_errors->setText(errors.join(QLatin1Char('\n')));
}

void CleanDialog::stop_count() {
    m_cancel_count = true;
    if (m_counter.joinable()) m_counter.join();
    m_cancel_count = false;
}

void CleanDialog::start_count(const std::string& text) {
    stop_count();
    const unsigned generation = ++m_generation;
    if (!m_offer.count) {
        count_done(generation, RemovalCount{}, m_preview_verdicts);
        return;
    }
    m_count->setText(QStringLiteral("正在统计合并时将删除的内容……"));
    // The thread posts to the dialog only; the destructor joins it before the dialog goes,
    // and what it posted and was not yet handled goes with the dialog.
    m_counter = std::thread([this, text, generation] {
        // The preview's chapters as the merge cleans them, the first, with a whole budget.
        std::vector<cleaning::Rule> rules = cleaning::parse_rules(text);
        cleaning::Cleaner cleaner(rules);
        cleaner.limit(pattern::Pattern::kBudget, &m_cancel_count);
        PreviewVerdicts verdicts = judge_preview(m_offer.preview, cleaner);
        std::size_t shown = 0;
        const auto progress = [&](std::size_t done, std::size_t total) {
            // Some hundred repaints a count at most, not one a line.
            if (done != 0 && done != total && (done - shown) * kProgressSteps < total) return;
            shown = done;
            QMetaObject::invokeMethod(
                this,
                [this, generation, done, total] { count_progressed(generation, done, total); },
                Qt::QueuedConnection);
        };
        RemovalCount count = m_offer.count(text, m_cancel_count, progress);
        if (m_cancel_count) return;
        QMetaObject::invokeMethod(
            this,
            [this, generation, count = std::move(count), verdicts = std::move(verdicts)] {
                count_done(generation, count, verdicts);
            },
            Qt::QueuedConnection);
    });
}

void CleanDialog::count_progressed(unsigned generation, std::size_t done, std::size_t total) {
    if (generation != m_generation) return;
    m_count->setText(QStringLiteral("正在统计合并时将删除的内容：%1/%2……").arg(done).arg(total));
}

void CleanDialog::count_done(unsigned generation, const RemovalCount& count,
                             const PreviewVerdicts& verdicts) {
    if (generation != m_generation) return;
    if (!same(verdicts, m_preview_verdicts)) show_preview(verdicts);
    m_count->setText(QStringLiteral("合并时将删除 %1 行、%2 处段落中的片段。")
                         .arg(count.lines)
                         .arg(count.fragments));
    // Over the whole book with the merge's budget, the count tells what the merge does with
    // a slow pattern; the preview's few chapters and smaller budget do not.
    const std::size_t first =
        count.errors.size() - std::min(count.errors.size(), m_rule_lines.size());
    for (std::size_t i = 0; i < m_rule_errors.size() && first + i < count.errors.size(); ++i)
        m_rule_errors[i] = count.errors[first + i];
    show_errors();
}

CleaningChoice CleanDialog::choice() const {
    CleaningChoice choice;
    choice.action = m_action;
    for (int i = 0; i < m_found->count() && static_cast<std::size_t>(i) < m_offer.found.size(); ++i)
        choice.checked.push_back(m_found->item(i)->checkState() == Qt::Checked);
    choice.rules = m_rules->toPlainText().toStdString();
    choice.simplify = m_simplify->isChecked();
    return choice;
}

}  // namespace paperlark

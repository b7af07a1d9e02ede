#pragma once
// The status line at the foot of a list window: how many rows the list shows and how many are
// ticked, and the outcome of the last action ("已导出到 …"), whose reasons, when it has any, are one
// click away in a small popup. Any window can report into the status line of the window it sits in.
#include <QFrame>
#include <QRect>
#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QToolButton;

class TListStatusLine : public QFrame {
    Q_OBJECT
public:
    explicit TListStatusLine(QWidget* parent = nullptr);

    // The counts: rows the list shows and rows ticked; shown < 0 hides both (no list loaded).
    void setCounts(int shown, int ticked);
    QString countsText() const;

    // The last outcome, with the reasons behind it (one line each); no details hides "原因".
    void showOutcome(const QString& text, const QStringList& details = {});
    QString outcomeText() const;
    QStringList outcomeDetails() const { return m_details; }
    // Opens the reasons below the "原因" button, or above it when there is no room below (what a click on the
    // button does); false without reasons. Esc closes them and gives the focus to the button.
    bool showDetails();
    // The popup of the reasons while it is open, else null (tests).
    QWidget* detailsPopup() const;

    // The status line of the window w sits in; null when that window has none.
    static TListStatusLine* of(const QWidget* w);
    // Reports into the status line of w's window; nothing happens when it has none.
    static void report(const QWidget* w, const QString& text, const QStringList& details = {});

    // Where a popup of size opens for the control at anchor (global coordinates), within avail: below it, or
    // above it when it does not fit below, right edges aligned and kept on the screen; never over the anchor,
    // so a popup taller than either side is cut to the larger one.
    static QRect popupPlace(const QRect& anchor, QSize size, const QRect& avail);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_shown = nullptr;
    QLabel* m_ticked = nullptr;
    QLabel* m_outcome = nullptr;
    QToolButton* m_reasons = nullptr;
    QFrame* m_popup = nullptr; // child of the line; lives as long as it
    QPlainTextEdit* m_popupText = nullptr;
    QStringList m_details;
    QString m_outcomeText;
};

#pragma once
// Warnings about trading calendars that end too soon for the rules that count trading days: the
// server's sentences (which calendar, until when), and a thin bar that shows them in a window
// without stopping the user.
#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QToolButton;

// The warnings for the rules a document names: FundID (one code, a comma list or "<全部>"), or
// FundID and ItemID as parallel lists. A failed call gives no warning: it must not block the window.
QStringList CalendarWarnings(const QString& document);

class TCalendarWarningBar : public QFrame {
    Q_OBJECT
public:
    explicit TCalendarWarningBar(QWidget* parent = nullptr);

    // Shows the warnings, one per line; hides the bar when there is none.
    void ShowWarnings(const QStringList& warnings);
    // Asks the server about the rules of the provider's document and shows the answer.
    void Check(const QString& document);
    QString Text() const;

private:
    QLabel* m_text = nullptr;       // child of the bar
    QToolButton* m_close = nullptr; // child of the bar
};

#pragma once
// Warnings about trading calendars that end too soon for the rules that count trading days: the
// server's sentences (which calendar, until when), and a thin bar that shows them in a window
// without stopping the user.
#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;
class QToolButton;
class TRowsetLoader;

// The warnings for the rules a document names: FundID (one code, a comma list or "<全部>"), or
// FundID and ItemID as parallel lists. A failed call gives no warning: it must not block the window.
QStringList CalendarWarnings(const QString& document);

class TCalendarWarningBar : public QFrame {
    Q_OBJECT
public:
    explicit TCalendarWarningBar(QWidget* parent = nullptr);
    ~TCalendarWarningBar() override;

    // Shows the warnings, one per line; hides the bar when there is none.
    void ShowWarnings(const QStringList& warnings);
    // Asks the server about the rules of the document on a worker thread when the transport offers
    // one, and shows the answer when it comes; an answer to an earlier check is dropped.
    void Check(const QString& document);
    bool IsChecking() const;
    QString Text() const;

private:
    void Answered(TRowsetLoader* loader);

    TRowsetLoader* m_check = nullptr; // the latest check while it runs; a child of the bar
    QLabel* m_text = nullptr;         // child of the bar
    QToolButton* m_close = nullptr;   // child of the bar
};

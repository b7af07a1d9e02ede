#pragma once
// The list frame's indicator while its rows arrive: the count read so far and "取消" (also Esc).
// While it is shown the window repaints, resizes and scrolls, but takes no other input: every
// operation wants the whole set. A modal dialog opened meanwhile (a sign-in) takes its input. Closing the window gives
// the load up and closes it afterwards.
#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;

class TListLoadProgress : public QFrame {
    Q_OBJECT
public:
    explicit TListLoadProgress(QWidget* frame);
    ~TListLoadProgress() override;

    // countText: the line with %1 for the count, by default that of the list load.
    void begin(const QString& countText = QString());
    void setCount(int rows);
    void end();
    bool closeWanted() const { return m_closeWanted; }

signals:
    void cancelRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isOwnInput(QObject* watched) const;
    QLabel* m_text = nullptr;
    QString m_countText;
    QPushButton* m_cancel = nullptr;
    QPointer<QWidget> m_window; // the top-level window while loading
    bool m_active = false;
    bool m_closeWanted = false;
};

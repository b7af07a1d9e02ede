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

// What an export or a print of the list writes, counted in its indicator: "正在导出清算款结转记录，已写 n / N 条……"
// (or 打印) from the first report on, with the indicator's 取消 (Esc) and a busy cursor. Between reports the
// window repaints and takes nothing else. When it goes the indicator goes too, and a close of the window asked
// for meanwhile follows.
class TListWriteProgress {
public:
    // doing: "导出", "打印"; total: the rows to write.
    TListWriteProgress(TListLoadProgress* indicator, const QString& doing, int total);
    ~TListWriteProgress();
    TListWriteProgress(const TListWriteProgress&) = delete;
    TListWriteProgress& operator=(const TListWriteProgress&) = delete;

    // The rows written so far; false once 取消 was asked for.
    bool report(int rows);

private:
    QPointer<TListLoadProgress> m_indicator;
    QString m_text;
    QMetaObject::Connection m_onCancel;
    bool m_shown = false;
    bool m_cancel = false;
};

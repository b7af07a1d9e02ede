#pragma once
// The list's find bar at its foot (Ctrl+F): typing narrows the rows to those with the text in one of
// the shown columns, as they show it, ignoring case; Enter steps through them (Shift+Enter back); Esc
// closes the bar and shows every row again on the same record.
#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QToolButton;
class TBaseListFrame;
class TColumnEh;
class TDataSet;

class TListFindBar : public QFrame {
    Q_OBJECT
public:
    explicit TListFindBar(TBaseListFrame* frame);
    ~TListFindBar() override;

    // Shows the bar with its text selected and the focus in it.
    void open();
    // Hides it; every row again, the current record kept, the focus back in the grid.
    void close();
    bool isOpen() const { return isVisible(); }
    QLineEdit* edit() const { return m_edit; }
    QString text() const;
    // Narrows to the rows with text (all rows for an empty text); the rows kept, or -1 when not narrowed.
    int setText(const QString& text);
    int matchCount() const { return m_matches; }
    // The next (or previous) kept row becomes current, from the last back to the first.
    void step(bool back = false);
    // The counts the bar shows ("第 i / n 条", "无匹配").
    QString countText() const;

    // Keeps the rows of ds with text in one of the columns (their shown text, ignoring case); an empty
    // text shows all again. The rows kept, -1 for all.
    static int Narrow(TDataSet* ds, const QList<TColumnEh*>& columns, const QString& text);
    // The columns the bar searches: shown ones with a field, no check boxes.
    static QList<TColumnEh*> SearchedColumns(TBaseListFrame* frame);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void narrow();
    void showCount();
    TBaseListFrame* m_frame;
    QLineEdit* m_edit = nullptr;
    QLabel* m_count = nullptr;
    QToolButton* m_close = nullptr;
    int m_matches = -1;
};

#pragma once
// Account-set selection window of the host.
#include <tuvolib/HostLibApi.h>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class TSelectFundDialog : public QDialog {
    Q_OBJECT
public:
    // mode 1: several account sets; otherwise one.
    TSelectFundDialog(const QString& title, int mode, QWidget* parent = nullptr);

    // Reads the account sets of bookType; false with *error when the server refuses.
    bool Load(const QString& bookType, bool changeRightOnly, QString* error);
    void SetSelection(const QString& codes); // comma-separated
    QStringList CheckedCodes() const;        // in list order

    TSelectFundsCallback Callback = nullptr;
    void* Context = nullptr;
    bool CallbackRan = false;
    QString Chosen;

private:
    void applySearch(const QString& text);
    void onOk();
    void updateCount();
    int m_mode;
    QLineEdit* m_search;
    QTreeWidget* m_list;
    QLabel* m_count;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_exclusive = false;
};

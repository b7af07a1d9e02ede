#pragma once
// The report of a copy pre-check: one line per target and rule with what the copy would meet
// (ready, subject missing, bottom-level mismatch, duplicate, no right). "复制可复制项" copies exactly
// the ready pairs through the handler the list gives, and the lines then show each copy's outcome.
#include <cfdata/recordset.h>

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTableView;

struct TPrecheckPair {
    QString fund, item, target;         // source account set, rule, target account set
    QString fundCaption, targetCaption; // the account sets as "code name"
    QString summary;                    // the rule's summary
    QString status;   // ready, missing, leaf, duplicate, noright, refused; copied, copyfailed after a copy
    QString subjects; // the subjects concerned
    QString reason;
};

// The pairs of a pre-check answer (l_ztbh, l_bh, l_toztbh, vc_zy, vc_from, vc_to, vc_status, vc_kmdm, vc_reason).
QList<TPrecheckPair> PrecheckPairs(TRecordset& answer);
// "可复制", "缺少科目", "底级科目不一致", "已有相同设置", "无权限", "不能复制", "已复制", "复制失败".
QString PrecheckStatusCaption(const QString& status);

// The pairs as a table: 账套, 结转设置, 目标账套, 状态, 科目, 说明.
class TCopyPrecheckModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TCopyPrecheckModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
    void setPairs(const QList<TPrecheckPair>& pairs);
    const QList<TPrecheckPair>& pairs() const { return m_pairs; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QList<TPrecheckPair> m_pairs;
};

class TCopyPrecheckForm : public QDialog {
    Q_OBJECT
public:
    // Copies one ready pair; answers the empty text on success, else the reason.
    using CopyHandler = std::function<QString(const TPrecheckPair&)>;

    TCopyPrecheckForm(const QList<TPrecheckPair>& pairs, CopyHandler handler, QWidget* parent = nullptr);
    ~TCopyPrecheckForm() override;

    TCopyPrecheckModel* model() const { return m_model; }
    QTableView* tvPairs = nullptr;
    QLabel* lblSummary = nullptr;
    QPushButton* btnCopyReady = nullptr;
    QPushButton* btnClose = nullptr;
    bool copied() const { return m_copied > 0; }

private:
    void btnCopyReadyClick();
    void showSummary();

    TCopyPrecheckModel* m_model; // child of the form
    CopyHandler m_handler;
    int m_copied = 0;
    bool m_ran = false;
};

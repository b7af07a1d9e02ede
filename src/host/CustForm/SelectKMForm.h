#pragma once
// Subject picker of the host: the account set's subject tree with search.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TSelectKMDialog : public QDialog {
    Q_OBJECT
public:
    struct TSubject {
        QString code, name, parent;
        bool leaf = false;
        bool offered = true;
    };

    // leafOnly: only bottom-level subjects can be chosen.
    TSelectKMDialog(bool leafOnly, QWidget* parent = nullptr);

    void SetSubjects(const QList<TSubject>& rows);
    // False when no subject has that code.
    bool SetCurrentCode(const QString& code);
    // The search field's text; the tree shows what it matches.
    void SetSearchText(const QString& text);
    QString SearchText() const;
    QString ChosenCode() const { return m_code; }
    QString ChosenName() const { return m_name; }
    bool Choosable(const QTreeWidgetItem* item) const;

private:
    void applySearch(const QString& text);
    void updateOk();
    void onOk();
    bool m_leafOnly;
    QLineEdit* m_search;
    QTreeWidget* m_tree;
    QLabel* m_hint;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    QString m_code, m_name;
};

#pragma once
// Account-set selector. Offers the account sets of BookType that the signed-in user may use for
// EntryID, read from the business method "SYS_UserBooks" and read again whenever EntryID or
// BookType change (loaded on first use, so setting several properties costs one call).
//   EntryID 1: only the account sets on which the user has the change right;
//   EntryID 0: every account set the user may see.
// Value() is the selected account-set code as text, "" for none; SetValue of a code it does not
// offer clears the selection, so the value reads back empty. ShowAllSelect puts "<全部>" first,
// whose value text is "<全部>". MultiSelect gives check boxes and a comma-separated value.
// ShowEditButton shows a "..." button that opens a searchable list of the offered account sets.
// Change notification: the signal Change() (see TvqValueComboBase); reloading raises none.
// A failed load leaves the list empty and keeps the server's message in LastError(); no message box.
#include <tuvolib/tuvolib_export.h>
#include <vqlib/vqComboBoxValue.h>

#include <QHash>
#include <QList>

class QToolButton;

class TUVOLIB_EXPORT TvqComboBook : public TvqCustomComboBox {
    Q_OBJECT
    Q_PROPERTY(int EntryID READ EntryID WRITE SetEntryID)
    Q_PROPERTY(QString BookType READ BookType WRITE SetBookType)
    Q_PROPERTY(bool MultiSelect READ MultiSelect WRITE SetMultiSelect)
    Q_PROPERTY(bool ShowAllSelect READ ShowAllSelect WRITE SetShowAllSelect)
    Q_PROPERTY(bool ShowEditButton READ ShowEditButton WRITE SetShowEditButton)

public:
    static const QString AllSelectText; // "<全部>"

    struct TBookInfo {
        QString code;     // l_ztbh
        QString name;     // vc_name
        QString fullName; // vc_fullname
        QString bookType; // vc_booktype
        int grant = 0;    // l_grant: 1 change, 2 delete
    };

    explicit TvqComboBook(QWidget* parent = nullptr);
    ~TvqComboBook() override;

    int EntryID() const { return m_entryId; }
    void SetEntryID(int id);
    QString BookType() const { return m_bookType; } // "+"-separated; "" or "用户账套" = all types
    void SetBookType(const QString& t);
    bool MultiSelect() const { return m_multiSelect; }
    void SetMultiSelect(bool on);
    bool ShowAllSelect() const { return m_showAll; }
    void SetShowAllSelect(bool on);
    bool ShowEditButton() const { return m_showEdit; }
    void SetShowEditButton(bool on);

    QString GetValue() const override;
    void SetValue(const QString& code) override;
    QString ItemValue(int index) const override;

    // Rights bits of the user on one offered account set; 0 when it is not offered.
    int GetBookGrant(int code) const;
    int GetBookGrant(const QString& code) const;
    // Changes whenever the offered sets (and so their grants) are read again: lets callers keep answers.
    quint64 BooksVersion() const;
    // Rights for the current selection: one set: its bits; "<全部>" or several: the bits that every
    // selected set grants; nothing selected: 0.
    int Grant() const;

    const QList<TBookInfo>& Books() const; // the offered account sets, in the server's order
    QStringList SelectedCodes() const;     // "<全部>" expands to every offered code
    bool AllSelected() const;

    void Reload(); // reads the list again now; keeps the selection when still offered
    QString LastError() const { return m_lastError; }

    // Opens the searchable list (the "..." button); true when the user chose with OK.
    bool ExecuteSearchDialog();

    void setEntryID(int v) { SetEntryID(v); }
    void setBookType(const QString& v) { SetBookType(v); }
    void setMultiSelect(bool v) { SetMultiSelect(v); }
    void setShowAllSelect(bool v) { SetShowAllSelect(v); }
    void setShowEditButton(bool v) { SetShowEditButton(v); }

    void showPopup() override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    // F4 and Alt+Down open the search of the "..." button while it is shown.
    void keyPressEvent(QKeyEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void ensureLoaded() const;
    void load();
    void rebuildItems();
    void layoutEditButton();
    int m_entryId = 0;
    QString m_bookType;
    bool m_multiSelect = false;
    bool m_showAll = false;
    bool m_showEdit = false;
    bool m_dirty = true;
    bool m_loading = false;
    QList<TBookInfo> m_books;
    // Grant by code, built with m_books: asked once per row of a selection on update passes.
    QHash<QString, int> m_grantByCode;
    QHash<int, int> m_grantByNumber; // codes that are exactly QString::number of their value
    quint64 m_booksVersion = 0;
    int m_allGrant = 0; // the bits every offered set grants: "<全部>"'s rights, asked on every update pass
    QString m_lastError;
    QToolButton* m_editButton = nullptr;
};

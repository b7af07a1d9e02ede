#pragma once
// The module's value combo boxes.
// TvqComboBoxValueW: the caption/code box (contract of TvqValueComboBase: Items, Values, Value,
// ItemValue, ItemIndex, Clear, ReadOnly, DropDownAutoWidth, Change()).
// TvqComboBoxValueEn: incremental search over a recordset. While the user types in the edit field
// the records whose ListFields contain the text are offered (at most ViewRecordCount of them),
// either filtered locally (ConnecttDBQuery false: DataSet is filtered) or fetched anew through
// OnQueryRecords for each change of the text (ConnecttDBQuery true).
// Local mode: SetSourceRecordset gives the owner's records; the data set is bound to them.
#include <cfdata/dataset.h>
#include <vqlib/vqComboBoxValue.h>

#include <functional>

class TvqComboBoxValueW : public TvqValueComboBase {
    Q_OBJECT
public:
    explicit TvqComboBoxValueW(QWidget* parent = nullptr);
    ~TvqComboBoxValueW() override;
};

// mode 0: search by typed or pasted text; 1: look up one code. The handler sets records
// (left null = no records).
using TQueryRecordsEvent = std::function<void(const QString& text, int mode, TRecordsetPtr& records)>;

class TvqComboBoxValueEn : public TvqComboBoxValueW {
    Q_OBJECT
    Q_PROPERTY(bool ConnecttDBQuery READ ConnecttDBQuery WRITE SetConnecttDBQuery)
    Q_PROPERTY(int ViewRecordCount READ ViewRecordCount WRITE SetViewRecordCount)

public:
    explicit TvqComboBoxValueEn(QWidget* parent = nullptr);
    ~TvqComboBoxValueEn() override;

    TADODataSet* DataSet() const { return m_dataSet; }
    QString KeyField() const { return m_keyField; }
    void SetKeyField(const QString& f) { m_keyField = f; }
    QStringList ListFields() const { return m_listFields; }
    void SetListFields(const QStringList& f) { m_listFields = f; }
    TRecordsetPtr SourceRecordset() const { return m_source; }
    void SetSourceRecordset(TRecordsetPtr rs);       // also binds DataSet to the records
    bool ConnecttDBQuery() const { return m_query; } // default true
    void SetConnecttDBQuery(bool on) { m_query = on; }
    int ViewRecordCount() const { return m_viewCount; } // default 100
    void SetViewRecordCount(int n) { m_viewCount = n; }
    TQueryRecordsEvent OnQueryRecords;

    void setConnecttDBQuery(bool v) { SetConnecttDBQuery(v); }
    void setViewRecordCount(int v) { SetViewRecordCount(v); }

    bool FilterItems(const QString& text) override;
    // Empty code: nothing. Otherwise looks the code up (query mode: OnQueryRecords mode 1) and selects it.
    void SetValue(const QString& code) override;
    void LoadItems();
    void LocateValue(const QString& code);
    // Caption of the data set's current record from ListFields.
    QString RecordCaption() const;

    void showPopup() override;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;
    // Keys typed while the list is open go on to the edit field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void query(const QString& text, int mode);
    void searchAfterKey(int caret);
    void openList(bool fit);
    void afterPasteOrCut(bool paste, int caret, int selLength);
    TADODataSet* m_dataSet = nullptr;
    QString m_keyField;
    QStringList m_listFields;
    TRecordsetPtr m_source;
    bool m_query = true;
    int m_viewCount = 100;
};

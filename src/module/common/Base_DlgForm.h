#pragma once
// Base class of the module's modal dialogs: header and footer panels with OK / Cancel, the host's
// skin, tab order by position, Enter-key navigation with a filter of XML-special characters for
// plain edits, read-only marking and filling controls from a recordset row.
//
// How a derived dialog with its own .ui form is built (top-level QDialog, no layout on the
// top-level, controls at absolute positions in the client area, y measured from the dialog's top
// as in the header's coordinates, i.e. below 25 for the area under PanelHead):
//
//   TMyDialog::TMyDialog(QWidget* parent) : TBaseDialogForm(parent)
//   {
//       ui.setupUi(this);  // 1. base already built PanelHead / PanelFoot; this adds the controls,
//                          //    sets objectName, caption and size (the panels follow the size)
//       LabelDesc->setText("...");   // 2. adjust base components
//       FormCreate();      // 3. picture, tab order by position, skin
//       SetKeyPreview(true);         // optional: FormKeyPress sees every key of the dialog
//   }
//
// FormShow() runs on every showing (derived classes override it and call the base). When a
// derived class forgets FormCreate(), the first showing runs it.
// PanelHead stays at the top (height 25), PanelFoot at the bottom (height 41), Bevel2 just above
// PanelFoot; the footer buttons keep their distance to the right edge when the width changes.
// BBtnOK has no result of its own (connect clicked()); BBtnCancel rejects; Escape rejects.
// Neither button is a default button, so Enter never closes the dialog by itself.
#include <cfdata/recordset.h>

#include <QDialog>
#include <QVariant>

class QFrame;
class QLabel;
class QPushButton;
class QKeyEvent;
namespace Ui {
class BaseDialogForm;
}

class TBaseDialogForm : public QDialog {
    Q_OBJECT
public:
    explicit TBaseDialogForm(QWidget* parent = nullptr);
    ~TBaseDialogForm() override;

    // Components, in creation order.
    QFrame* PanelFoot = nullptr;
    QPushButton* BBtnOK = nullptr;     // "确定"
    QPushButton* BBtnCancel = nullptr; // "取消"
    QFrame* PanelHead = nullptr;
    QLabel* ImageTool = nullptr; // hidden; FormCreate loads "MAP_TOOLS"
    QLabel* LabelTitle = nullptr;
    QLabel* LabelDesc = nullptr;
    QLabel* imgbg = nullptr;
    QFrame* Bevel1 = nullptr;
    QFrame* Bevel2 = nullptr;
    QLabel* lblSubTitleBottomLine = nullptr; // grey line under the header

    virtual void FormCreate();
    virtual void FormShow();
    // The key rules (true = consumed): Enter moves to the next control (not in a memo that accepts
    // returns, only in a normal dialog window); " & ' < > are dropped in plain edits.
    // Called for each key press of the dialog while KeyPreview is on; derived dialogs may replace it.
    virtual bool FormKeyPress(QKeyEvent* e);
    bool KeyPreview() const { return m_keyPreview; }
    void SetKeyPreview(bool on);

    // Tab order of the direct child controls by position (top, then left), their children after them.
    // Tool buttons (the "..." speed buttons) get no focus.
    void ArrangeTabOrder();
    // Read-only marking: tab stop, "ReadOnly"/"readOnly" property, colour 0xF0F0F0 (not panels),
    // buttons disabled.
    static void SetControlReadOnly(QWidget* control, bool readOnly);
    static void SetControlsReadOnly(const QList<QWidget*>& controls, bool readOnly);
    void SetDialogReadOnly();
    // Puts the current row's values into the controls, pairwise up to the shorter list. A field name
    // element is a text (by name) or a number (by position). Missing field: "未找到字段『name』" (错误).
    void FillControls(const TRecordsetPtr& rs, const QList<QWidget*>& controls, const QVariantList& fieldNames);
    // Change handler installed on date pickers: no tick shows no date.
    void DatePickerChange();

    static const QColor ReadOnlyColor; // 0xF0F0F0

protected:
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPanels();
    Ui::BaseDialogForm* m_ui = nullptr;
    bool m_keyPreview = false;
    bool m_created = false;
    int m_lastWidth = -1;
};

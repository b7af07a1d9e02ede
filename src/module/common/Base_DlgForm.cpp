/*
 * Builds the frame that derived dialogs share and gives them common services. The constructor
 * creates the header and footer, and layoutPanels fits them to the current size after
 * construction, on each resize and before each showing. FormCreate has to run once the derived
 * controls are in place, because it sorts the tab order by position and applies the skin;
 * showEvent runs it if m_created is still false. With key preview on, a key travels from the
 * application's event filter through eventFilter to the virtual FormKeyPress. Read-only marking,
 * the tab order and FillControls choose their treatment by the runtime type of each control, using
 * the helper tests at the top.
 */
#include "common/Base_DlgForm.h"

#include "common/vqComboBoxValueEn.h"
#include "common/vqPubUtils.h"
#include "ui_Base_DlgForm.h"
#include <cfdata/cfvariant.h>
#include <vqlib/CurrencyEdit.h>
#include <vqlib/vqComboBoxValue.h>
#include <vqlib/vqDateTime.h>
#include <vqlib/vqMsgBox.h>

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>

// A plain function outside the unnamed namespace, because Q_INIT_RESOURCE declares an external
// function and cannot be used inside a namespace.
static void initDialogResources()
{
    Q_INIT_RESOURCE(Base_DlgForm);
}

namespace {

// Dynamic property that keeps the focus policy a widget had before setTabStop first changed it, so
// that marking read-only and back can be repeated without losing it.
const char* const OrigFocusPolicyProp = "_vqTabStopPolicy";

// Widgets whose children are their own inner parts, not controls of the dialog.
bool isCompound(const QWidget* w)
{
    // QScrollArea is excepted from the scroll areas because it holds real controls of the dialog:
    // the tab order and the read-only walk must go into it, but not into the viewport of a memo or
    // a grid.
    return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           (qobject_cast<const QAbstractScrollArea*>(w) && !w->inherits("QScrollArea")) ||
           qobject_cast<const QCalendarWidget*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w);
}

// Labels (and speed buttons) draw on their parent; they are no windowed controls.
bool isWindowed(const QWidget* w)
{
    return !qobject_cast<const QLabel*>(w) && !qobject_cast<const QToolButton*>(w);
}

bool isPanel(const QWidget* w)
{
    // Compares the exact class. A qobject_cast would accept derived classes as well, and since
    // each widget is a QWidget, it would call everything a panel.
    return w->metaObject() == &QFrame::staticMetaObject || w->metaObject() == &QWidget::staticMetaObject;
}

bool hasColour(const QWidget* w)
{
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w);
}

bool isPlainEdit(const QWidget* w)
{
    if (!qobject_cast<const QLineEdit*>(w) || qobject_cast<const TCurrencyEdit*>(w))
        return false;
    const QWidget* p = w->parentWidget();
    // The line edit inside an editable combo box or a spin box has that box as its parent and is
    // not filtered as a plain edit.
    return !(p && (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)));
}

bool isMemoWantingReturns(const QWidget* w)
{
    if (!qobject_cast<const QPlainTextEdit*>(w) && !qobject_cast<const QTextEdit*>(w))
        return false;
    // A memo without this property counts as wanting returns; only an explicit false lets Enter
    // move on to the next control.
    const QVariant want = w->property("WantReturns");
    return !want.isValid() || want.toBool();
}

void setTabStop(QWidget* w, bool on)
{
    QVariant orig = w->property(OrigFocusPolicyProp);
    if (!orig.isValid()) {
        orig = int(w->focusPolicy());
        w->setProperty(OrigFocusPolicyProp, orig);
    }
    const int had = orig.toInt();
    int p = int(w->focusPolicy());
    if (on) {
        // The tab stop comes back if the widget had one at first or can be focused by a click. A
        // widget that began with no focus at all therefore stays out of the tab order.
        if ((had & Qt::TabFocus) || (p & Qt::ClickFocus))
            p |= Qt::TabFocus;
    } else {
        // Takes away the tab bit alone, so a read-only box can still be clicked and its text
        // copied. Example: StrongFocus is 11, without the bit it is 10, and switching on again
        // gives 11.
        p &= ~int(Qt::TabFocus);
    }
    w->setFocusPolicy(Qt::FocusPolicy(p));
}

bool setBoolProperty(QObject* o, const char* name, bool value)
{
    // Looks the name up first because QObject::setProperty would quietly create a dynamic property
    // for an unknown name. The false result tells SetControlReadOnly to try the other spelling.
    const int idx = o->metaObject()->indexOfProperty(name);
    if (idx < 0)
        return false;
    const QMetaProperty mp = o->metaObject()->property(idx);
    if (!mp.isWritable())
        return false;
    return mp.write(o, value);
}

QIcon drawGlyph(bool ok)
{
    // Two images: normal and disabled.
    QIcon icon;
    for (int mode = 0; mode < 2; ++mode) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor c = mode == 1 ? QColor(160, 160, 160) : (ok ? QColor(0, 128, 0) : QColor(192, 0, 0));
        p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (ok) {
            p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        } else {
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
        }
        // Painting has to end before the pixmap is handed to the icon.
        p.end();
        icon.addPixmap(pm, mode == 1 ? QIcon::Disabled : QIcon::Normal);
    }
    return icon;
}

} // namespace

const QColor TBaseDialogForm::ReadOnlyColor = QColor(0xF0, 0xF0, 0xF0);

TBaseDialogForm::TBaseDialogForm(QWidget* parent) : QDialog(parent), m_ui(new Ui::BaseDialogForm)
{
    initDialogResources();
    m_ui->setupUi(this);
    setObjectName(QString()); // the derived form names the dialog
    PanelFoot = m_ui->PanelFoot;
    BBtnOK = m_ui->BBtnOK;
    BBtnCancel = m_ui->BBtnCancel;
    PanelHead = m_ui->PanelHead;
    ImageTool = m_ui->ImageTool;
    LabelTitle = m_ui->LabelTitle;
    LabelDesc = m_ui->LabelDesc;
    imgbg = m_ui->imgbg;
    Bevel1 = m_ui->Bevel1;
    Bevel2 = m_ui->Bevel2;
    lblSubTitleBottomLine = m_ui->lblSubTitleBottomLine;

    QFont f(QStringList{QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(12);
    setFont(f);
    QFont bold = f;
    bold.setBold(true);
    LabelTitle->setFont(bold);
    LabelDesc->setAttribute(Qt::WA_TranslucentBackground);
    lblSubTitleBottomLine->setAutoFillBackground(true);
    QPalette linePal = lblSubTitleBottomLine->palette();
    linePal.setColor(QPalette::Window, QColor(0xA0, 0xA0, 0xA4)); // medium grey
    lblSubTitleBottomLine->setPalette(linePal);

    BBtnOK->setIcon(drawGlyph(true));
    BBtnCancel->setIcon(drawGlyph(false));
    BBtnOK->setDefault(false);
    BBtnCancel->setDefault(false);
    connect(BBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Records the designed width before the first layout, so the footer buttons stay where the
    // form file put them and move only by later changes of width.
    m_lastWidth = width();
    layoutPanels();
}

TBaseDialogForm::~TBaseDialogForm()
{
    // Frees just the structure of pointers; the widgets are children of the dialog and Qt deletes
    // them.
    delete m_ui;
}

void TBaseDialogForm::layoutPanels()
{
    const int w = width(), h = height();
    // The footer buttons are anchored to the right edge.
    if (m_lastWidth >= 0 && m_lastWidth != w) {
        // The buttons move by the change in width, not to a computed place. Growing from 400 to
        // 520 shifts both by 120, which keeps their distance to the right edge.
        const int dx = w - m_lastWidth;
        for (QPushButton* b : {BBtnOK, BBtnCancel})
            b->move(b->x() + dx, b->y());
    }
    m_lastWidth = w;
    PanelHead->setGeometry(0, 0, w, PanelHead->height());
    // The grey line takes the last pixel row inside the header and Bevel1 the row just below it:
    // with a header of 25 they lie at y 24 and y 25.
    lblSubTitleBottomLine->setGeometry(0, PanelHead->height() - 1, w, 1);
    Bevel1->setGeometry(0, PanelHead->height(), w, 1);
    PanelFoot->setGeometry(0, h - PanelFoot->height(), w, PanelFoot->height());
    Bevel2->setGeometry(0, h - PanelFoot->height() - 1, w, 1);
}

void TBaseDialogForm::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    layoutPanels();
}

void TBaseDialogForm::FormCreate()
{
    // Set before the work starts, so a showing in the meantime does not begin it a second time.
    m_created = true;
    layoutPanels(); // a hidden dialog gets its resize event only when shown
    // The constructor cleared the name. metaObject() is virtual, so a form that set none gets the
    // name of its derived class, provided the call comes from that class's constructor or later.
    if (objectName().isEmpty())
        setObjectName(QString::fromLatin1(metaObject()->className()));
    if (ImageTool->pixmap().isNull()) {
        ImageTool->setGeometry(10, 3, 40, 32);
        ImageTool->setPixmap(QPixmap(QStringLiteral(":/MAP_TOOLS"), "XPM"));
        ImageTool->setScaledContents(true);
        ImageTool->setAttribute(Qt::WA_TranslucentBackground);
    }
    ArrangeTabOrder();
    SkinDialog(this, 0);
}

void TBaseDialogForm::FormShow()
{
    LabelTitle->hide();
    ImageTool->hide();
    Bevel1->hide();
    Bevel2->hide();
    update();
}

void TBaseDialogForm::showEvent(QShowEvent* e)
{
    if (!m_created)
        FormCreate();
    layoutPanels();
    QDialog::showEvent(e);
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored; it must not run the derived dialog's FormShow code again.
    if (!e->spontaneous())
        FormShow();
}

void TBaseDialogForm::SetKeyPreview(bool on)
{
    // Does nothing when the state stays the same. The filter sits on the application because keys
    // go to the focused control first and may never reach the dialog.
    if (on == m_keyPreview)
        return;
    m_keyPreview = on;
    if (on)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool TBaseDialogForm::eventFilter(QObject* watched, QEvent* event)
{
    // The application filter meets the same key again at each parent when a control ignores it.
    // Without the focus test below, one Enter could move the focus several times.
    if (m_keyPreview && event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto* w = static_cast<QWidget*>(watched);
        // Only the first delivery to a focused control of this dialog (not popups, not nested boxes).
        if (w == QApplication::focusWidget() && w->window() == this && isVisible()) {
            if (FormKeyPress(static_cast<QKeyEvent*>(event)))
                return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool TBaseDialogForm::FormKeyPress(QKeyEvent* e)
{
    QWidget* focused = QApplication::focusWidget();
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))) {
        const Qt::WindowFlags flags = windowFlags();
        // Compares the whole type field, since window types share bits: Qt::Tool (0x0b) contains
        // both bits of Qt::Dialog (0x03) and would pass a simple bit test.
        const bool dialogBorder = (flags & Qt::WindowType_Mask) == Qt::Dialog;
        const bool normalStyle = !(flags & Qt::WindowStaysOnTopHint);
        if (!dialogBorder || !normalStyle)
            return false;
        if (focused && isMemoWantingReturns(focused))
            return false;
        // A focused push button takes Enter as its press (dialog keys come before the form's keys).
        if (auto* button = qobject_cast<QPushButton*>(focused)) {
            // Enter on a disabled button is consumed too, without a click, so it does not move the
            // focus either.
            if (button->isEnabled())
                button->click();
            return true;
        }
        focusNextChild();
        return true;
    }
    const QString t = e->text();
    // Keys that type nothing, such as the arrows, have an empty text and pass through.
    if (t.size() == 1 && focused && isPlainEdit(focused)) {
        const QChar c = t.at(0);
        if (c == QLatin1Char('"') || c == QLatin1Char('&') || c == QLatin1Char('\'') || c == QLatin1Char('<') ||
            c == QLatin1Char('>'))
            return true;
    }
    return false;
}

void TBaseDialogForm::ArrangeTabOrder()
{
    // Speed and tool buttons never take the focus, as on the host's forms.
    for (QToolButton* tb : findChildren<QToolButton*>())
        if (tb->parentWidget() && !isCompound(tb->parentWidget()) && !qobject_cast<QTabBar*>(tb->parentWidget()))
            tb->setFocusPolicy(Qt::NoFocus);
    QList<QWidget*> controls;
    for (QObject* o : children())
        if (o->isWidgetType() && isWindowed(static_cast<QWidget*>(o)) && !static_cast<QWidget*>(o)->isWindow())
            controls << static_cast<QWidget*>(o);
    if (controls.size() <= 1)
        return;
    // Rows are told apart by the exact y: a control at (200, 40) comes before one at (10, 41). The
    // sort is stable, so controls at the same point keep their creation order.
    std::stable_sort(controls.begin(), controls.end(), [](const QWidget* a, const QWidget* b) {
        if (!a || !b || a == b)
            return false;
        if (a->y() != b->y())
            return a->y() < b->y();
        return a->x() < b->x();
    });
    // Each control, then the focusable controls inside it in their present order.
    QList<QWidget*> chain;
    for (QWidget* c : std::as_const(controls)) {
        chain << c;
        if (isCompound(c))
            continue;
        // The focus chain is a ring that returns to the dialog, which ends the loop. It is read
        // completely into the list before setTabOrder relinks it below. Widgets with a focus proxy
        // pass their focus on and are left out.
        for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
            if (!c->isAncestorOf(w) || w->focusProxy() || w->isWindow())
                continue;
            bool inner = false;
            for (QWidget* p = w->parentWidget(); p && p != c; p = p->parentWidget())
                if (isCompound(p))
                    inner = true;
            if (!inner && !chain.contains(w))
                chain << w;
        }
    }
    // The pairs are linked from front to back (A to B, then B to C); setTabOrder moves its second
    // widget, so another sequence would tear links already made.
    for (int i = 0; i + 1 < chain.size(); ++i)
        QWidget::setTabOrder(chain.at(i), chain.at(i + 1));
}

void TBaseDialogForm::SetControlReadOnly(QWidget* control, bool readOnly)
{
    if (!control)
        return;
    if (isWindowed(control))
        setTabStop(control, !readOnly);
    // Property names are case-sensitive. Qt's own "readOnly" is tried when "ReadOnly" is not
    // declared or cannot be written.
    if (!setBoolProperty(control, "ReadOnly", readOnly))
        setBoolProperty(control, "readOnly", readOnly);
    if (!isPanel(control) && hasColour(control)) {
        QPalette pal = control->palette();
        const QPalette app = QApplication::palette(control);
        // Colours are taken from the application's palette, not from the control, so going back to
        // editable gives the standard colours whatever was set before. Lightness runs from 0 to
        // 255: a white base (255) is shaded with ReadOnlyColor, a base of 0x202020 (32) with the
        // window colour.
        const QColor base = app.color(QPalette::Base);
        // Under a dark palette a read-only box takes the window colour, a step off the base, so the
        // palette's text stays readable on it (a list-only box draws its text in the button text colour).
        const QColor shade = base.lightness() < 128 ? app.color(QPalette::Window) : ReadOnlyColor;
        pal.setColor(QPalette::Base, readOnly ? shade : base);
        pal.setColor(QPalette::Button, readOnly && base.lightness() < 128 ? shade : app.color(QPalette::Button));
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText})
            pal.setColor(role, app.color(role));
        control->setPalette(pal);
    }
    if (auto* tb = qobject_cast<QToolButton*>(control))
        tb->setEnabled(!readOnly);
    else if (auto* pb = qobject_cast<QPushButton*>(control))
        pb->setEnabled(!readOnly);
}

void TBaseDialogForm::SetControlsReadOnly(const QList<QWidget*>& controls, bool readOnly)
{
    for (QWidget* c : controls)
        SetControlReadOnly(c, readOnly);
}

void TBaseDialogForm::SetDialogReadOnly()
{
    // A std::function, because the lambda calls itself. Group boxes are entered but not marked;
    // PanelHead and PanelFoot are marked but not entered, so the controls inside them, such as the
    // footer's buttons, stay usable.
    std::function<void(QWidget*)> walk = [&](QWidget* parent) {
        for (QObject* o : parent->children()) {
            if (!o->isWidgetType())
                continue;
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() || !isWindowed(w))
                continue;
            if (!qobject_cast<QGroupBox*>(w))
                SetControlReadOnly(w, true);
            if (w != PanelHead && w != PanelFoot && !isCompound(w))
                walk(w);
        }
    };
    walk(this);
}

void TBaseDialogForm::FillControls(const TRecordsetPtr& rs, const QList<QWidget*>& controls,
                                   const QVariantList& fieldNames)
{
    const int n = int(qMin(controls.size(), fieldNames.size()));
    for (int i = 0; i < n; ++i) {
        QWidget* c = controls.at(i);
        if (!c || !isWindowed(c))
            continue;
        const QVariant& name = fieldNames.at(i);
        int field = -1;
        if (rs) {
            // A number is a position from 0 and text is a field name. A position out of range, an
            // unknown name or a missing recordset leaves -1, which shows the message for this
            // control and goes on with the next.
            if (cf::isNumeric(name)) {
                const int pos = name.toInt();
                field = pos >= 0 && pos < rs->fieldCount() ? pos : -1;
            } else {
                field = rs->fieldIndex(cf::toText(name));
            }
        }
        if (field < 0) {
            vqMsgBox(QStringLiteral("未找到字段『") + cf::toText(name) + QStringLiteral("』"), QStringLiteral("错误"),
                     16);
            continue; // the control keeps what it shows
        }
        const QVariant v = rs->value(field);
        const bool null = cf::isNull(v);
        // The first cast that fits decides, so the order counts: special combo boxes come before
        // the custom one and the currency edit before the line edit.
        if (auto* cb = qobject_cast<TvqComboBoxValue*>(c)) {
            cb->SetValue(cf::toText(v));
        } else if (auto* en = qobject_cast<TvqComboBoxValueEn*>(c)) {
            en->SetValue(cf::toText(v));
        } else if (auto* cc = qobject_cast<TvqCustomComboBox*>(c)) {
            cc->SetValue(cf::toText(v));
        } else if (auto* ce = qobject_cast<TCurrencyEdit*>(c)) {
            // Only numbers count; text, even a numeric one, gives 0. A decimal too long for a double
            // is kept as its exact text by the recordset: it is still a number.
            const TFieldType type = rs->fields().at(field).type;
            const bool decimal = type == TFieldType::Currency || type == TFieldType::BCD || type == TFieldType::FMTBcd;
            double number = 0;
            // The text "12.50" gives 0 from a string field but 12.5 from a BCD field; null gives 0
            // as well.
            if (!null && (cf::isNumeric(v) || (decimal && v.typeId() == QMetaType::QString)))
                number = v.toDouble();
            ce->SetValue(number);
        } else if (auto* le = qobject_cast<QLineEdit*>(c)) {
            le->setText(cf::toText(v));
        } else if (auto* pe = qobject_cast<QPlainTextEdit*>(c)) {
            pe->setPlainText(cf::toText(v));
        } else if (auto* te = qobject_cast<QTextEdit*>(c)) {
            te->setPlainText(cf::toText(v));
        } else if (auto* dt = qobject_cast<QDateTimeEdit*>(c)) {
            auto* picker = qobject_cast<TvqfDateTimePicker*>(c);
            // For null the old date stays inside the control. A picker then hides it through its
            // tick and format below.
            if (!null) {
                if (picker)
                    picker->SetVariantValue(v);
                else
                    dt->setDateTime(v.toDateTime());
            }
            if (picker) {
                if (picker->ShowCheckbox())
                    picker->SetChecked(!null);
                // The lone quote as format shows no date, the same rule DatePickerChange applies
                // to an unticked picker. A picker that already has a change handler keeps that
                // one.
                picker->SetFormat(null ? QStringLiteral("'") : QString());
                if (!picker->HasChangeHandler())
                    connect(picker, &TvqfDateTimePicker::Change, this, &TBaseDialogForm::DatePickerChange);
            }
        } else if (auto* cal = qobject_cast<QCalendarWidget*>(c)) {
            if (auto* mc = qobject_cast<TvqfMonthCalendar*>(c))
                mc->SetVariantValue(v);
            else if (!null)
                cal->setSelectedDate(v.toDate());
        }
    }
}

void TBaseDialogForm::DatePickerChange()
{
    // sender() is set only while a signal is being delivered, so calling this method directly does
    // nothing.
    if (auto* picker = qobject_cast<TvqfDateTimePicker*>(sender()))
        picker->SetFormat(picker->Checked() ? QString() : QStringLiteral("'"));
}

#include <vqlib/vqMsgBox.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {
TMsgBoxResponder& responder()
{
    static TMsgBoxResponder r;
    return r;
}

struct ButtonSpec {
    QMessageBox::StandardButton button;
    const char* text; // UTF-8
};

QList<ButtonSpec> buttonsFor(int flags)
{
    using B = QMessageBox;
    switch (flags & 0x0F) {
    case vqmb::OKCancel:
        return {{B::Ok, "确定"}, {B::Cancel, "取消"}};
    case vqmb::AbortRetryIgnore:
        return {{B::Abort, "中止(&A)"}, {B::Retry, "重试(&R)"}, {B::Ignore, "忽略(&I)"}};
    case vqmb::YesNoCancel:
        return {{B::Yes, "是(&Y)"}, {B::No, "否(&N)"}, {B::Cancel, "取消"}};
    case vqmb::YesNo:
        return {{B::Yes, "是(&Y)"}, {B::No, "否(&N)"}};
    case vqmb::RetryCancel:
        return {{B::Retry, "重试(&R)"}, {B::Cancel, "取消"}};
    case 6: // cancel, try again, continue
        return {{B::Cancel, "取消"}, {B::Retry, "重试(&T)"}, {B::Ignore, "继续(&C)"}};
    default:
        return {{B::Ok, "确定"}};
    }
}

// The window the box belongs over. When the application is not active (another program in front,
// or the previous box has just closed) there is no active window; the box then still centres over
// the window that has the focus, or the only visible main window, instead of the screen.
QWidget* ownerWindow()
{
    if (QWidget* w = QApplication::activeModalWidget())
        return w;
    if (QWidget* w = QApplication::activeWindow())
        return w;
    if (QWidget* w = QApplication::focusWidget())
        return w->window();
    QWidget* only = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || (w->windowType() != Qt::Window && w->windowType() != Qt::Dialog))
            continue;
        if (only)
            return nullptr; // several candidates: no guess
        only = w;
    }
    return only;
}

QMessageBox::Icon iconFor(int flags)
{
    switch (flags & 0xF0) {
    case vqmb::IconStop:
        return QMessageBox::Critical;
    case vqmb::IconQuestion:
        return QMessageBox::Question;
    case vqmb::IconExclamation:
        return QMessageBox::Warning;
    case vqmb::IconInformation:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}
} // namespace

int vqMsgBoxAnswer(int standardButton)
{
    switch (standardButton) {
    case QMessageBox::Ok:
        return vqmb::IdOK;
    case QMessageBox::Cancel:
        return vqmb::IdCancel;
    case QMessageBox::Abort:
        return vqmb::IdAbort;
    case QMessageBox::Retry:
        return vqmb::IdRetry;
    case QMessageBox::Ignore:
        return vqmb::IdIgnore;
    case QMessageBox::Yes:
        return vqmb::IdYes;
    case QMessageBox::No:
        return vqmb::IdNo;
    default:
        return vqmb::IdCancel;
    }
}

QMessageBox* vqCreateMsgBox(const QString& text, const QString& title, int flags, QWidget* parent)
{
    if (!parent)
        parent = ownerWindow();
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("vqMsgBox"));
    box->setWindowTitle(title);
    box->setText(text);
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconFor(flags));
    const auto specs = buttonsFor(flags);
    QList<QAbstractButton*> buttons;
    for (const auto& s : specs) {
        QPushButton* b = box->addButton(s.button);
        b->setText(QString::fromUtf8(s.text));
        buttons.append(b);
    }
    const int def = (flags >> 8) & 0x0F;
    if (auto* b = qobject_cast<QPushButton*>(buttons.value(def < buttons.size() ? def : 0)))
        box->setDefaultButton(b);
    // Escape answers Cancel where there is one, OK on a box with only OK, otherwise nothing.
    QAbstractButton* esc = box->button(QMessageBox::Cancel);
    if (!esc && specs.size() == 1)
        esc = box->button(QMessageBox::Ok);
    box->setEscapeButton(esc);
    return box;
}

int vqMsgBox(const QString& text, const QString& title, int flags)
{
    if (const auto& r = responder())
        return r(text, title, flags);
    QMessageBox* box = vqCreateMsgBox(text, title, flags);
    // An hourglass set by a long operation should not hide the pointer over the box.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    box->exec();
    QApplication::restoreOverrideCursor();
    QAbstractButton* clicked = box->clickedButton();
    int answer = vqmb::IdCancel;
    if (clicked)
        answer = vqMsgBoxAnswer(box->standardButton(clicked));
    else if (box->escapeButton())
        answer = vqMsgBoxAnswer(box->standardButton(box->escapeButton()));
    delete box;
    return answer;
}

TMsgBoxResponder vqSetMsgBoxResponder(TMsgBoxResponder r)
{
    TMsgBoxResponder old = std::move(responder());
    responder() = std::move(r);
    return old;
}

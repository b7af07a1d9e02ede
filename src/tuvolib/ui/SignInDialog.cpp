/*
 * Asks for server, user and password and keeps the dialog open until a sign-in succeeds or the
 * user cancels. The caller fills in the fields and may set an attempt, which accept() runs through
 * RunWithoutBlocking so that the window goes on painting. A failed attempt shows its error and
 * leaves the dialog open for another try; a successful one closes it as accepted. Without an
 * attempt, filled-in server and user fields are enough to accept.
 */
#include <tuvolib/NetworkTransport.h>
#include <tuvolib/SignInDialog.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TSignInDialog::TSignInDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SignInDialog"));
    setWindowTitle(QStringLiteral("登录业务服务器"));
    auto* layout = new QVBoxLayout(this);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("lblNotice"));
    m_notice->setWordWrap(true);
    m_notice->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_notice->hide();
    layout->addWidget(m_notice);

    auto* form = new QFormLayout;
    m_server = new QLineEdit(this);
    m_server->setObjectName(QStringLiteral("edtServer"));
    m_server->setPlaceholderText(QStringLiteral("主机:端口"));
    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("edtUser"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("edtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("服务器(&S)："), m_server);
    form->addRow(QStringLiteral("用户(&U)："), m_user);
    form->addRow(QStringLiteral("密码(&P)："), m_password);
    for (QLineEdit* e : {m_server, m_user, m_password})
        e->setMinimumWidth(260);
    layout->addLayout(form);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("lblError"));
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse); // a fingerprint can be copied
    m_error->setStyleSheet(QStringLiteral("color: #B00000;"));
    m_error->hide();
    layout->addWidget(m_error);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(QStringLiteral("登录"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("btnOk"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TSignInDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TSignInDialog::reject);
    layout->addWidget(buttons);
    // The window follows its size hint, so it grows and shrinks as the notice and error labels
    // appear or hide.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TSignInDialog::setServer(const QString& server)
{
    m_server->setText(server);
}

void TSignInDialog::setUser(const QString& user)
{
    m_user->setText(user);
}

QString TSignInDialog::server() const
{
    return m_server->text().trimmed();
}

QString TSignInDialog::user() const
{
    return m_user->text().trimmed();
}

void TSignInDialog::setServerEditable(bool editable)
{
    m_server->setEnabled(editable);
}

void TSignInDialog::setUserEditable(bool editable)
{
    m_user->setEnabled(editable);
}

void TSignInDialog::setNotice(const QString& text)
{
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

void TSignInDialog::setAttempt(Attempt attempt)
{
    m_attempt = std::move(attempt);
}

QString TSignInDialog::errorText() const
{
    // isVisible() is also false while the dialog itself is hidden, so the text has to be read
    // while the dialog is open.
    return m_error->isVisible() ? m_error->text() : QString();
}

void TSignInDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Focus goes to the first empty field the user may edit, else to the password: with the server
    // filled in and the user empty but disabled, it lands on the password.
    QLineEdit* first = server().isEmpty() && m_server->isEnabled() ? m_server
                       : user().isEmpty() && m_user->isEnabled()   ? m_user
                                                                   : m_password;
    first->setFocus(Qt::OtherFocusReason);
}

void TSignInDialog::showError(const QString& text)
{
    m_error->setText(text);
    m_error->show();
}

void TSignInDialog::accept()
{
    QLineEdit* missing = server().isEmpty() ? m_server : user().isEmpty() ? m_user : nullptr;
    if (missing) {
        showError(missing == m_server ? QStringLiteral("请输入业务服务器的地址") : QStringLiteral("请输入用户名"));
        missing->setFocus();
        return;
    }
    if (m_attempt) {
        QString error;
        bool ok = false;
        m_ok->setEnabled(false);
        // The fields are read here because the attempt runs on another thread, where widgets must
        // not be touched; the attempt itself has to keep to that as well.
        const QString s = server(), u = user(), p = m_password->text();
        // Returns only after the worker has ended, so the captured locals outlive it and ok and
        // error can be read without a lock. An attempt that throws leaves ok false and counts as
        // failed.
        cfnet::RunWithoutBlocking([&] { ok = m_attempt(s, u, p, &error); });
        m_ok->setEnabled(true);
        if (!ok) {
            showError(error);
            // The rejected password stays selected, so typing replaces it.
            m_password->selectAll();
            m_password->setFocus();
            return;
        }
    }
    m_password->clear(); // the password lives no longer than the sign-in
    QDialog::accept();
}

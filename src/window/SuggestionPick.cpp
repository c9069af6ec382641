#include "window/SuggestionPick.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

namespace tolvane::window {

namespace {

bool isEnter(const QEvent* event) {
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    const auto* key = static_cast<const QKeyEvent*>(event);
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

SuggestionPick::SuggestionPick(QFileDialog& dialog) : QObject(&dialog), m_dialog(dialog) {
    m_nameBox = dialog.findChild<QLineEdit*>("fileNameEdit");
    if (m_nameBox == nullptr) {
        return;
    }
    m_nameBox->installEventFilter(this);
    // Moving through the list puts each name in the box (highlighted); a click or Enter takes it (activated).
    if (QCompleter* completer = m_nameBox->completer()) {
        const auto pick = [this] { m_picked = true; };
        connect(completer, qOverload<const QString&>(&QCompleter::highlighted), this, pick);
        connect(completer, qOverload<const QString&>(&QCompleter::activated), this, [this] {
            m_picked = true;
            hideSuggestions();
        });
        if (QAbstractItemView* popup = completer->popup()) {
            popup->installEventFilter(this);
            m_suggestions = popup;
        }
    }
    connect(m_nameBox, &QLineEdit::textEdited, this, [this] { m_picked = false; });
    // Enter in the name box can close the dialog while the list is up; the list is a window of its own and
    // would stay on screen, eating the next click.
    connect(&dialog, &QDialog::finished, this, [this] {
        m_picked = false;
        hideSuggestions();
    });
}

void SuggestionPick::prepare() {
    m_picked = false;
    QPushButton* button = acceptButton();
    if (button != nullptr && button != m_button) {
        button->installEventFilter(this);
        m_button = button;
    }
}

QPushButton* SuggestionPick::acceptButton() const {
    const auto* buttons = m_dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (buttons == nullptr) {
        return nullptr;
    }
    for (QAbstractButton* button : buttons->buttons()) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

void SuggestionPick::hideSuggestions() const {
    for (QCompleter* completer : m_dialog.findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr) {
            completer->popup()->hide();
        }
    }
}

void SuggestionPick::preferTheBox() const {
    // The dialog takes a selected row in its list before the box's text.
    if (const auto* list = m_dialog.findChild<QListView*>("listView")) {
        if (list->selectionModel() != nullptr) {
            list->selectionModel()->clearSelection();
        }
    }
}

bool SuggestionPick::holdsPick() const {
    return m_picked && m_nameBox != nullptr && !m_nameBox->text().isEmpty();
}

bool SuggestionPick::eventFilter(QObject* watched, QEvent* event) {
    // Only these events matter here, and none comes while a watched widget is being destroyed, when even looking
    // at the pointers below would treat a bare QObject as the widget it was.
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::EnabledChange && type != QEvent::MouseButtonPress) {
        return false;
    }
    if (watched == m_button) {
        if (event->type() == QEvent::EnabledChange && !m_button->isEnabled() && holdsPick()) {
            // Not from inside the dialog's own change of the button.
            QMetaObject::invokeMethod(
                m_button,
                [button = m_button] {
                    if (button != nullptr) {
                        button->setEnabled(true);
                    }
                },
                Qt::QueuedConnection);
        } else if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) && holdsPick()) {
            preferTheBox();
        }
        return false;
    }
    if ((watched == m_nameBox || watched == m_suggestions) && isEnter(event)) {
        const auto* popup = qobject_cast<QAbstractItemView*>(m_suggestions);
        if (watched == m_suggestions && popup != nullptr && popup->currentIndex().isValid()) {
            // The row under the cursor is the pick, as Qt's own Enter would take it (moving there with the keys
            // has put it in the box already; the mouse resting on it has not).
            m_picked = true;
            QCompleter* completer = m_nameBox->completer();
            const auto* rows =
                completer != nullptr ? qobject_cast<const QAbstractProxyModel*>(popup->model()) : nullptr;
            if (rows != nullptr) {
                m_nameBox->setText(completer->pathFromIndex(rows->mapToSource(popup->currentIndex())));
            }
        }
        if (!holdsPick()) {
            return false;
        }
        hideSuggestions();
        preferTheBox();
        // Through QDialog, where accept() is public; the dialog still checks the name its own way.
        static_cast<QDialog&>(m_dialog).accept();
        return true;
    }
    return false;
}

}  // namespace tolvane::window

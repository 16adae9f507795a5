#pragma once
// Small conversions that the QtWindow*.cpp files share: UTF-8 texts to Qt and back, the kit's
// colours to Qt's, and which control kinds are buttons. Internal to the Qt kit.

#include <QColor>
#include <QString>
#include <string>
#include <string_view>

#include "kit/Window.h"
#include "resources/DialogTemplate.h"

namespace kit::qt {

inline QString FromUtf8(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string ToUtf8(const QString& s) { return s.toUtf8().toStdString(); }

inline QColor ToQColor(Color c) { return QColor(c.r, c.g, c.b, c.a); }

// Push buttons, push-like check boxes, check boxes and radio buttons: a QAbstractButton each.
inline bool IsButtonKind(res::ControlKind kind) {
    using res::ControlKind;
    return kind == ControlKind::PushButton || kind == ControlKind::PushCheckBox ||
           kind == ControlKind::RadioButton || kind == ControlKind::CheckBox;
}

}  // namespace kit::qt

#pragma once

#include <QPointF>
#include <QString>
#include <Qt>

#include <cstdint>

namespace plat::wl {

// What the seat's pointer and keyboard do on one surface, in the surface's
// own coordinates. Every event carries the serial of the input event behind
// it, which the compositor asks for when a popup grabs the input.
class SurfaceInput
{
public:
    virtual ~SurfaceInput() = default;
    virtual void PointerEnter(QPointF at) = 0;
    virtual void PointerLeave() = 0;
    virtual void PointerMotion(QPointF at) = 0;
    virtual void PointerButton(Qt::MouseButton button, bool pressed, std::uint32_t serial) = 0;
    // A key pressed (or released), as Qt names it, with the modifiers held
    // and the text it types.
    virtual void Key(int key, Qt::KeyboardModifiers modifiers, const QString &text, bool pressed) = 0;
    // The keyboard left the surface and came straight back: the compositor
    // gave it to another surface and kept it here all the same (sway 1.7
    // does so for a layer surface that took it on a click).
    virtual void KeyboardHeldBack() {}
};

} // namespace plat::wl

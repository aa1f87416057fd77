import QtQuick
import Korvane 1.0

// The hover surface of the popover's row buttons: a rounded fill in the primary colour while the
// pointer is over the row or it is pressed. Pointer events drive it; the poll is for the small
// buttons only.
HoverArea {
    id: surface

    property alias radius: fill.radius

    Rectangle {
        id: fill
        anchors.fill: parent
        radius: 8
        color: "#000000"
        opacity: surface.pressed ? 0.14 : surface.hovering ? 0.08 : 0
    }
}

import QtQuick
import QtQuick.Layouts

// A hairline across the popover, inset 6 points at both ends.
Item {
    property real topInset: 0

    Layout.fillWidth: true
    implicitHeight: topInset + 1
    Rectangle {
        x: 6
        y: parent.topInset
        width: parent.width - 12
        height: 1
        color: Qt.rgba(0, 0, 0, 0.12)
    }
}

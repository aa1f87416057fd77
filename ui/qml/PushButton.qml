import QtQuick
import Korvane 1.0

// A bordered push button: regular, prominent (filled in the accent colour) or destructive.
HoverArea {
    id: button

    property string text
    property bool prominent
    property bool destructive
    property real minimumWidth: 0
    property real fontSize: 13

    implicitWidth: Math.max(minimumWidth, label.implicitWidth + 24)
    implicitHeight: 24
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: button.clicked()

    Rectangle {
        anchors.fill: parent
        radius: 6
        color: button.prominent ? (button.pressed ? "#0062cc" : "#007aff")
                                : (button.pressed ? "#e0e0e0" : button.hovering ? "#fafafa" : "#ffffff")
        border.width: button.prominent ? 0 : 1
        border.color: Qt.rgba(0, 0, 0, 0.16)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.pixelSize: button.fontSize
        color: button.prominent ? "#ffffff" : button.destructive ? "#d70015" : "#1f1f1f"
    }
}

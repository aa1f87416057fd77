import QtQuick
import QtQuick.Controls.Basic
import Korvane 1.0

// A small borderless button with a symbol and an optional title, highlighted under the pointer
// (also a pointer that has not moved: the monitor polls it while the popover is open).
Item {
    id: button

    property string symbol
    property string title
    // Accessibility label and tool tip.
    property string label
    property ButtonHoverMonitor monitor
    readonly property bool hovering: area.hovering
    readonly property bool pressed: area.pressed

    signal clicked()

    implicitWidth: title === "" ? 36 : 76
    implicitHeight: 36
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

    HoverArea {
        id: area
        anchors.fill: parent
        monitor: button.monitor
        onClicked: button.clicked()
        ToolTip.visible: hovering && button.label !== ""
        ToolTip.delay: 800
        ToolTip.text: button.label
    }
    Rectangle {
        objectName: "highlight"
        anchors.fill: parent
        anchors.margins: 1
        radius: 8
        color: "#1f1f1f"
        opacity: area.pressed ? 0.18 : area.hovering ? 0.11 : 0
    }
    Row {
        anchors.centerIn: parent
        spacing: 4
        Symbol {
            anchors.verticalCenter: parent.verticalCenter
            name: button.symbol
            size: 15
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            visible: button.title !== ""
            text: button.title
            font.pixelSize: 13
            font.weight: Font.Medium
            color: "#1f1f1f"
        }
    }
}

import QtQuick
import Korvane 1.0

// A small on/off switch without a visible label. It shows `checked` as given and only asks for a
// change: the model decides, and the switch follows what the model then says.
HoverArea {
    id: control

    property bool checked
    // Accessibility label.
    property string label

    signal toggled(bool on)

    implicitWidth: 32
    implicitHeight: 18
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.name: label
    Accessible.onToggleAction: control.toggled(!control.checked)
    onClicked: toggled(!checked)

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: control.checked ? "#007aff" : "#d4d4d4"
        border.width: control.checked ? 0 : 1
        border.color: "#c4c4c4"
    }
    Rectangle {
        width: parent.height - 2
        height: width
        radius: width / 2
        y: 1
        x: control.checked ? parent.width - width - 1 : 1
        color: control.pressed ? "#f0f0f0" : "#ffffff"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.12)
    }
}

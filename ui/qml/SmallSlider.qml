import QtQuick
import QtQuick.Controls.Basic

// A small slider with a thin track, stepping as given.
Slider {
    id: control

    property string label

    snapMode: Slider.SnapAlways
    implicitHeight: 18
    padding: 0
    focusPolicy: Qt.NoFocus
    Accessible.name: label

    background: Rectangle {
        x: control.leftPadding + control.handle.width / 2
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth - control.handle.width
        height: 4
        radius: 2
        color: "#d0d0d0"
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 2
            color: "#007aff"
        }
    }
    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: 16
        height: 16
        radius: 8
        color: control.pressed ? "#f0f0f0" : "#ffffff"
        border.width: 1
        border.color: Qt.rgba(0, 0, 0, 0.2)
    }
}

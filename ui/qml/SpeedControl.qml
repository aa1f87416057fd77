import QtQuick
import QtQuick.Layouts

// A speed: its name and whole percentage, and a small slider below.
ColumnLayout {
    id: control

    property string text
    property string valueText
    property real value
    property real from
    property real to
    property real stepSize

    signal moved(real value)

    Layout.fillWidth: true
    spacing: 4
    RowLayout {
        Layout.fillWidth: true
        Text {
            text: control.text
            font.pixelSize: 13
            color: "#1f1f1f"
            Layout.fillWidth: true
        }
        Text {
            objectName: "valueText"
            text: control.valueText
            font.pixelSize: 11
            color: Qt.rgba(0, 0, 0, 0.5)
        }
    }
    SmallSlider {
        objectName: "slider"
        label: control.text
        from: control.from
        to: control.to
        stepSize: control.stepSize
        value: control.value
        Layout.fillWidth: true
        onMoved: control.moved(value)
    }
}

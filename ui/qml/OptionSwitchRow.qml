import QtQuick
import QtQuick.Layouts

// A label at the left and a small switch at the right.
RowLayout {
    id: row

    property string text
    property bool checked

    signal toggled(bool on)

    Layout.fillWidth: true
    Text {
        text: row.text
        font.pixelSize: 13
        color: "#1f1f1f"
        Layout.fillWidth: true
    }
    SmallSwitch {
        objectName: "switch"
        checked: row.checked
        label: row.text
        onToggled: on => row.toggled(on)
    }
}

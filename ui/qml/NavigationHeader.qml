import QtQuick
import QtQuick.Layouts
import Korvane 1.0

// The add, rename and help pages' header: the back button, then the page's title.
RowLayout {
    id: header

    property string title
    property ButtonHoverMonitor monitor

    signal back()

    Layout.fillWidth: true
    spacing: 6
    NativeHoverButton {
        objectName: "backButton"
        symbol: "chevron.left"
        title: "返回"
        label: "返回"
        monitor: header.monitor
        onClicked: header.back()
    }
    Text {
        text: header.title
        font.pixelSize: 14
        font.weight: Font.DemiBold
        color: "#1f1f1f"
        Layout.fillWidth: true
    }
}

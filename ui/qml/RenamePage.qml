import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

// A new name for the selected device.
ColumnLayout {
    id: page

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "renamePage"
    spacing: 8

    NavigationHeader {
        title: "重命名"
        monitor: page.view.monitor
        onBack: page.view.back()
    }
    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        Layout.bottomMargin: 4
        spacing: 8
        TextField {
            id: nameField
            objectName: "nameField"
            placeholderText: "设备名称"
            text: page.view.deviceName
            font.pixelSize: 13
            implicitHeight: 26
            Layout.fillWidth: true
            background: Rectangle {
                radius: 6
                color: "#ffffff"
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? Qt.rgba(0, 0.48, 1, 0.6) : Qt.rgba(0, 0, 0, 0.18)
            }
            onTextEdited: page.view.deviceName = text
            Component.onCompleted: forceActiveFocus()
        }
        PushButton {
            objectName: "saveButton"
            text: "保存"
            prominent: true
            implicitHeight: 26
            onClicked: {
                if (page.view.selected !== "")
                    page.bridge.renameDevice(page.view.selected, page.view.deviceName)
                page.view.page = "main"
            }
        }
    }
}

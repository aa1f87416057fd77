import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic
import QtQuick.Window

// Choosing a connected phone that is not remembered yet, and naming it.
ColumnLayout {
    id: page

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "addPage"
    spacing: 8

    NavigationHeader {
        title: "添加设备"
        monitor: page.view.monitor
        onBack: page.view.back()
    }
    Text {
        text: "在 iPhone 的「设置 → 蓝牙」中连接 Korvane，再打开「辅助触控」。"
        font.pixelSize: 12
        color: page.view.secondary
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
    }
    RowLayout {
        objectName: "waiting"
        visible: page.bridge.candidates.count === 0
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        Layout.fillWidth: true
        spacing: 6
        BusyIndicator {
            objectName: "progress"
            visible: page.bridge.advertising
            // Its animation ticks only while the popover is shown.
            running: visible && Window.window !== null && Window.window.visible
            implicitWidth: 16
            implicitHeight: 16
            padding: 0
        }
        Text {
            text: page.bridge.advertising ? "等待设备连接…" : page.bridge.connectionStatus
            font.pixelSize: 12
            color: page.view.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        visible: page.bridge.candidates.count > 0
        Layout.fillWidth: true
        spacing: 1
        Repeater {
            model: page.bridge.candidates
            MenuRowButton {
                required property string deviceId
                required property string label

                objectName: "candidate:" + deviceId
                symbol: "iphone.gen3"
                text: label
                onClicked: {
                    page.view.candidate = deviceId
                    page.view.deviceName = "iPhone"
                }
                Symbol {
                    anchors.right: parent.right
                    anchors.rightMargin: 10
                    anchors.verticalCenter: parent.verticalCenter
                    name: page.view.candidate === deviceId ? "checkmark.circle.fill" : "circle"
                    size: 15
                    opacity: page.view.candidate === deviceId ? 1 : 0.55
                }
            }
        }
    }
    RowLayout {
        objectName: "nameRow"
        visible: page.view.candidate !== ""
        Layout.fillWidth: true
        Layout.leftMargin: 4
        Layout.rightMargin: 4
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
            onAccepted: page.view.finishAdding()
        }
        PushButton {
            objectName: "addButton"
            text: "添加"
            prominent: true
            implicitHeight: 26
            onClicked: page.view.finishAdding()
        }
    }
    HoverButtonSurface {
        objectName: "helpLink"
        implicitWidth: link.implicitWidth + 8
        implicitHeight: link.implicitHeight + 6
        Accessible.role: Accessible.Link
        Accessible.name: "连接帮助"
        onClicked: page.view.page = "help"
        Text {
            id: link
            anchors.centerIn: parent
            text: "连接帮助"
            font.pixelSize: 12
            color: page.view.accent
        }
    }
}

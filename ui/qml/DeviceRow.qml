import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Basic

// One remembered device on the main page: a button to its arrangement, its context menu, its
// sharing switch.
Item {
    id: row

    required property Item view
    required property string deviceId
    required property string name
    required property bool deviceEnabled
    required property string status
    required property string symbol
    property alias menu: contextMenu

    objectName: "device:" + name
    Layout.fillWidth: true
    implicitHeight: Math.max(texts.implicitHeight, 20) + 6 + 10

    HoverButtonSurface {
        objectName: "deviceButton"
        anchors.fill: parent
        ToolTip.visible: hovering
        ToolTip.delay: 800
        ToolTip.text: "排列 " + row.name
        Accessible.role: Accessible.Button
        Accessible.name: row.name
        onClicked: {
            row.view.selected = row.deviceId
            row.view.page = "layout"
        }
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: contextMenu.popup()
    }
    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.topMargin: 3 + 5
        anchors.bottomMargin: 3 + 5
        spacing: 10
        Symbol {
            objectName: "deviceSymbol"
            name: row.symbol
            size: 17
            opacity: 0.55
            Layout.preferredWidth: 20
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            id: texts
            spacing: 1
            Layout.fillWidth: true
            Text {
                text: row.name
                font.pixelSize: 13
                color: row.view.primary
                elide: Text.ElideRight
                maximumLineCount: 1
                Layout.fillWidth: true
            }
            Text {
                text: row.status
                font.pixelSize: 11
                color: row.view.secondary
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
        SmallSwitch {
            objectName: "deviceSwitch"
            checked: row.deviceEnabled
            label: row.name + " 共享开关"
            onToggled: on => row.view.bridge.setDevice(row.deviceId, on)
        }
    }
    Menu {
        id: contextMenu
        objectName: "deviceMenu"
        padding: 4
        background: Rectangle {
            implicitWidth: 150
            radius: 6
            color: "#fbfbfb"
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.18)
        }
        ContextMenuItem {
            objectName: "renameItem"
            text: "重命名…"
            onTriggered: {
                row.view.selected = row.deviceId
                row.view.deviceName = row.name
                row.view.page = "rename"
            }
        }
        ContextMenuItem {
            objectName: "removeItem"
            text: "移除设备…"
            destructive: true
            onTriggered: {
                row.view.selected = row.deviceId
                row.view.page = "layout"
                row.view.removeConfirmation = true
            }
        }
    }
}

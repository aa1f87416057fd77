import QtQuick
import QtQuick.Layouts

// The arrangement editor, with repair buttons for misplaced devices and removing the selected one.
ColumnLayout {
    id: page

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "arrangementPage"
    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 3
        Layout.rightMargin: 3
        Layout.bottomMargin: 8
        spacing: 0
        NativeHoverButton {
            objectName: "backButton"
            symbol: "chevron.left"
            title: "返回"
            label: "返回"
            monitor: page.view.monitor
            onClicked: page.view.back()
        }
        Text {
            text: "设备排列"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: page.view.primary
            Layout.fillWidth: true
            Layout.leftMargin: 6
        }
        NativeHoverButton {
            objectName: "removeSelected"
            visible: page.view.selected !== ""
            symbol: "trash"
            label: "移除所选设备"
            monitor: page.view.monitor
            onClicked: page.view.removeConfirmation = true
        }
        NativeHoverButton {
            objectName: "addFromArrangement"
            symbol: "plus"
            label: "添加设备"
            monitor: page.view.monitor
            onClicked: page.view.goToAdd()
        }
    }
    ArrangementEditor {
        objectName: "arrangementEditor"
        arrangement: page.bridge.arrangement
        Layout.fillWidth: true
    }
    // The page's selection and the editor's are one.
    Binding {
        target: page.bridge.arrangement
        property: "selected"
        value: page.view.selected
    }
    Connections {
        target: page.bridge.arrangement
        function onSelectedChanged() {
            if (page.view.selected !== page.bridge.arrangement.selected)
                page.view.selected = page.bridge.arrangement.selected
        }
    }
    Repeater {
        model: page.bridge.devices
        PushButton {
            required property string deviceId
            required property string name
            required property bool layoutValid

            objectName: "repair:" + name
            visible: !layoutValid
            text: "重新排列 " + name
            implicitHeight: 26
            Layout.topMargin: 6
            onClicked: {
                page.bridge.repairLayout(deviceId)
                page.view.selected = deviceId
            }
        }
    }
    RowLayout {
        objectName: "removeConfirmation"
        visible: page.view.removeConfirmation && page.view.remembered(page.view.selected)
        Layout.fillWidth: true
        Layout.topMargin: 10
        spacing: 8
        Text {
            text: "移除 " + page.view.deviceNamed(page.view.selected) + "？"
            font.pixelSize: 12
            color: page.view.primary
            elide: Text.ElideMiddle
            maximumLineCount: 1
            Layout.fillWidth: true
        }
        PushButton {
            objectName: "cancelRemove"
            text: "取消"
            fontSize: 12
            onClicked: page.view.removeConfirmation = false
        }
        PushButton {
            objectName: "confirmRemove"
            text: "移除"
            fontSize: 12
            destructive: true
            onClicked: {
                page.bridge.removeDevice(page.view.selected)
                page.view.selected = page.view.firstDevice()
                page.view.removeConfirmation = false
            }
        }
    }
}

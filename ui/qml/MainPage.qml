import QtQuick
import QtQuick.Layouts

// The switch, the permission and Bluetooth prompts, the notice, the devices and more options.
ColumnLayout {
    id: page

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "mainPage"
    spacing: 3

    // 1
    RowLayout {
        Layout.fillWidth: true
        Layout.margins: 10
        Text {
            text: "键鼠共享"
            font.pixelSize: 14
            font.weight: Font.DemiBold
            color: page.view.primary
            Layout.fillWidth: true
        }
        SmallSwitch {
            objectName: "sharingSwitch"
            checked: page.bridge.sharingEnabled
            label: "开启或暂停所有设备的键鼠共享"
            onToggled: on => page.bridge.setSharing(on)
        }
    }
    // 2a
    MenuRowButton {
        objectName: "permissionPrompt"
        visible: !page.bridge.permission
        symbol: "hand.raised"
        text: "允许辅助功能访问"
        toolTip: "允许 Korvane 读取键鼠输入，才能穿屏控制。"
        onClicked: page.bridge.requestAccessibility()
    }
    // 2b
    MenuRowButton {
        objectName: "inputRetryPrompt"
        visible: page.bridge.permission && !page.bridge.inputReady
        symbol: "arrow.clockwise"
        text: "恢复键鼠监听"
        toolTip: "权限已允许，正在重试启动键鼠监听。"
        onClicked: page.bridge.retryInputMonitoring()
    }
    // 3
    MenuRowButton {
        objectName: "bluetoothPrompt"
        visible: page.bridge.bluetoothState === 4 || page.bridge.bluetoothState === 3
        symbol: "antenna.radiowaves.left.and.right"
        text: page.bridge.bluetoothState === 4 ? "打开 Mac 蓝牙" : "允许蓝牙访问"
        onClicked: page.bridge.openBluetoothSettings()
    }
    // 4
    RowLayout {
        objectName: "notice"
        visible: page.bridge.hasMessage
        Layout.fillWidth: true
        Layout.margins: 10
        spacing: 8
        Text {
            text: page.bridge.message
            font.pixelSize: 12
            color: page.view.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 2
        }
        NativeHoverButton {
            objectName: "closeNotice"
            symbol: "xmark"
            label: "关闭提示"
            monitor: page.view.monitor
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: -8
            Layout.bottomMargin: -8
            onClicked: page.bridge.clearMessage()
        }
    }
    // 5
    Repeater {
        model: page.bridge.devices
        DeviceRow {
            view: page.view
        }
    }
    // 6
    MenuRowButton {
        objectName: "addDeviceRow"
        visible: page.bridge.devices.count === 0
        symbol: "plus"
        text: "添加设备…"
        onClicked: page.view.openAdd()
    }
    // 7
    Divider {
        topInset: 4
    }
    // 8
    RowLayout {
        Layout.fillWidth: true
        spacing: 0
        MenuRowButton {
            objectName: "arrangementRow"
            symbol: "rectangle.3.group"
            text: "设备排列"
            trailingSymbol: "chevron.right"
            onClicked: {
                if (page.view.selected === "")
                    page.view.selected = page.view.firstDevice()
                page.view.page = "layout"
            }
        }
        NativeHoverButton {
            objectName: "moreOptions"
            symbol: "ellipsis"
            label: "更多选项"
            monitor: page.view.monitor
            onClicked: {
                page.view.recording = false
                page.bridge.recordingShortcut = false
                page.view.more = !page.view.more
            }
        }
    }
    // 9
    OptionsPanel {
        visible: page.view.more
        view: page.view
    }
}

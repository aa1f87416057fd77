import QtQuick
import QtQuick.Layouts

// How to connect a phone, the permission shortcuts, reconnecting, the version and privacy.
ColumnLayout {
    id: page

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "helpPage"
    spacing: 10

    NavigationHeader {
        title: "连接帮助"
        monitor: page.view.monitor
        onBack: page.view.back()
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 6
        Layout.rightMargin: 6
        Layout.bottomMargin: 4
        spacing: 10
        Text {
            text: "1. 允许 Mac 的蓝牙和辅助功能权限。\n"
                  + "2. 在 iPhone「设置 → 蓝牙」连接 Korvane。列表也可能显示 Mac 的名称。\n"
                  + "3. 打开 iPhone「辅助功能 → 触控 → 辅助触控」，再添加并排列设备。"
            font.pixelSize: 12
            lineHeight: 1.15
            color: page.view.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: "手机保持解锁。鼠标穿过排列中的相接边缘即可切换；⌃⌥Esc 随时返回 Mac。"
            font.pixelSize: 12
            color: page.view.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: "手机原生键盘：在 iPhone「设置 → 辅助功能 → 触控 → 辅助触控」打开「显示屏幕键盘」。返回 Mac 会释放输入，蓝牙配对仍保持连接。"
            font.pixelSize: 12
            color: page.view.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Text {
            text: "三指上滑可在更多选项中试用，映射为手机底部上滑并停留。若 Mac 的系统三指手势抢先响应，这项功能可能无法触发；可继续使用 iPhone 辅助触控菜单中的「App 切换器」。"
            font.pixelSize: 12
            color: page.view.primary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: 8
            PushButton {
                objectName: "accessibilityButton"
                text: "辅助功能"
                onClicked: page.bridge.requestAccessibility()
            }
            PushButton {
                objectName: "bluetoothSettingsButton"
                text: "蓝牙设置"
                onClicked: page.bridge.openBluetoothSettings()
            }
        }
        PushButton {
            objectName: "reconnectButton"
            text: "重新连接"
            onClicked: {
                page.bridge.restartBluetooth()
                page.view.page = "main"
            }
        }
        Text {
            objectName: "versionLine"
            text: page.bridge.versionLine
            font.pixelSize: 12
            font.weight: Font.Medium
            color: page.view.primary
        }
        Text {
            text: "键鼠输入通过蓝牙传输，不记录输入内容，也不上传数据。设备开关控制共享；移除设备会保留系统蓝牙配对。"
            font.pixelSize: 11
            color: page.view.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}

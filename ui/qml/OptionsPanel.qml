import QtQuick
import QtQuick.Layouts
import Korvane 1.0

// More options under the main page: adding, the settings, help and quitting.
ColumnLayout {
    id: panel

    required property Item view
    readonly property var bridge: view.bridge

    objectName: "optionsPanel"
    Layout.fillWidth: true
    spacing: 1

    Divider {}
    MenuRowButton {
        objectName: "optionsAddDevice"
        symbol: "plus"
        text: "添加设备…"
        onClicked: panel.view.openAdd()
    }
    ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: 10
        Layout.rightMargin: 10
        Layout.topMargin: 9
        Layout.bottomMargin: 9
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "共享快捷键"
                font.pixelSize: 13
                color: panel.view.primary
                Layout.fillWidth: true
            }
            Item {
                implicitWidth: shortcutButton.implicitWidth
                implicitHeight: shortcutButton.implicitHeight
                ShortcutRecorder {
                    objectName: "shortcutRecorder"
                    anchors.fill: parent
                    active: panel.view.recording
                    onKeyPressed: (nativeScanCode, key, modifiers, text) =>
                                  panel.view.record(nativeScanCode, key, modifiers, text)
                    onCancelled: panel.view.stopRecording()
                }
                PushButton {
                    id: shortcutButton
                    objectName: "shortcutButton"
                    anchors.fill: parent
                    minimumWidth: 64
                    implicitHeight: 28
                    text: panel.view.recording ? "按下组合键"
                                               : panel.bridge.shortcutLabel !== "" ? panel.bridge.shortcutLabel
                                                                                   : "未设置"
                    Accessible.name: "设置共享快捷键"
                    onClicked: {
                        panel.view.recording = !panel.view.recording
                        panel.bridge.recordingShortcut = panel.view.recording
                    }
                }
            }
        }
        Text {
            objectName: "recordingHint"
            visible: panel.view.recording
            text: "Esc 取消 · Delete 清除"
            font.pixelSize: 11
            color: panel.view.secondary
            horizontalAlignment: Text.AlignRight
            Layout.fillWidth: true
            Layout.topMargin: -6
        }
        SpeedControl {
            objectName: "pointerSpeed"
            text: "指针速度"
            valueText: panel.bridge.pointerSpeedText
            value: panel.bridge.pointerSpeed
            from: 0.5
            to: 1.8
            stepSize: 0.1
            onMoved: speed => panel.bridge.setPointerSpeed(speed)
        }
        OptionSwitchRow {
            objectName: "loginOption"
            text: "登录时启动"
            checked: panel.bridge.loginShown
            onToggled: on => panel.bridge.setLogin(on)
        }
        OptionSwitchRow {
            objectName: "reconnectOption"
            text: "自动重连"
            checked: panel.bridge.autoReconnect
            onToggled: on => panel.bridge.setAutoReconnect(on)
        }
        OptionSwitchRow {
            objectName: "hintsOption"
            text: "边缘提示"
            checked: panel.bridge.edgeHints
            onToggled: on => panel.bridge.setEdgeHints(on)
        }
        OptionSwitchRow {
            objectName: "swipeOption"
            text: "三指上滑（试验）"
            checked: panel.bridge.threeFingerAppSwitcher
            onToggled: on => panel.bridge.setThreeFingerAppSwitcher(on)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 10
            HoverButtonSurface {
                objectName: "scrollOptions"
                Layout.fillWidth: true
                Layout.leftMargin: -4
                Layout.rightMargin: -4
                implicitHeight: disclosure.implicitHeight + 6
                Accessible.role: Accessible.Button
                Accessible.name: "滚动选项"
                onClicked: panel.view.scrollOptions = !panel.view.scrollOptions
                Row {
                    id: disclosure
                    x: 4
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Symbol {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "chevron.right"
                        size: 9
                        opacity: 0.5
                        rotation: panel.view.scrollOptions ? 90 : 0
                    }
                    Text {
                        text: "滚动选项"
                        font.pixelSize: 12
                        color: panel.view.secondary
                    }
                }
            }
            SpeedControl {
                objectName: "scrollSpeed"
                visible: panel.view.scrollOptions
                text: "滚动速度"
                valueText: panel.bridge.scrollSpeedText
                value: panel.bridge.scrollSpeed
                from: 0.25
                to: 3.0
                stepSize: 0.25
                onMoved: speed => panel.bridge.setScrollSpeed(speed)
            }
            OptionSwitchRow {
                objectName: "reverseOption"
                visible: panel.view.scrollOptions
                text: "反转滚动"
                checked: panel.bridge.reverseScroll
                onToggled: on => panel.bridge.setReverseScroll(on)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "紧急停止"
                font.pixelSize: 13
                color: panel.view.primary
                Layout.fillWidth: true
            }
            Text {
                text: "⌃⌥Esc"
                font.pixelSize: 11
                color: panel.view.secondary
            }
        }
    }
    Divider {}
    MenuRowButton {
        objectName: "helpRow"
        text: "连接帮助与关于"
        onClicked: panel.view.page = "help"
    }
    MenuRowButton {
        objectName: "quitRow"
        text: "退出 Korvane"
        onClicked: panel.bridge.quit()
    }
}

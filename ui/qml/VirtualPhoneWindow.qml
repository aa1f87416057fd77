import QtQuick

// A virtual phone drawn like a phone: its screen shows the text field it types into, the pointer
// dot, a ripple for each click, the path of a drag and the scroll indicator; the status bar the
// link, the bottom bar the held modifiers and the keyboard's lights. `phone` is the window's
// VirtualPhoneWindow.
Item {
    id: root
    width: 360
    height: 740

    // Points of the phone's screen to pixels of this drawing.
    readonly property real k: display.width / phone.screenWidth

    Rectangle {
        id: body
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.top
        anchors.topMargin: 12
        height: Math.min(parent.height - 64, (parent.width - 24) * 2.13)
        width: height / 2.13
        radius: width * 0.16
        color: "#0b0b0c"
        border.color: "#48484a"
        border.width: 3

        Rectangle {
            id: display
            anchors.fill: parent
            anchors.margins: body.width * 0.04
            radius: body.radius - anchors.margins
            color: "#f2f2f7"
            clip: true

            // The island at the top.
            Rectangle {
                width: parent.width * 0.32
                height: 26 * root.k
                radius: height / 2
                color: "#000000"
                anchors.horizontalCenter: parent.horizontalCenter
                y: 10 * root.k
            }

            Row {
                id: status
                x: 22 * root.k
                y: 44 * root.k
                spacing: 6
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    anchors.verticalCenter: parent.verticalCenter
                    color: phone.linkUp ? "#34c759" : "#ff9f0a"
                }
                Text {
                    text: phone.linkText
                    font.pixelSize: 11
                    color: "#3a3a3c"
                }
            }

            Text {
                id: heading
                x: 22 * root.k
                y: 74 * root.k
                text: phone.title
                font.pixelSize: 22
                font.bold: true
                color: "#1c1c1e"
            }

            // The text field the keyboard types into.
            Rectangle {
                id: field
                x: 16 * root.k
                y: heading.y + heading.height + 10
                width: parent.width - 32 * root.k
                height: parent.height * 0.56
                radius: 10
                color: "#ffffff"

                TextEdit {
                    id: edit
                    anchors.fill: parent
                    anchors.margins: 10
                    readOnly: true
                    activeFocusOnPress: false
                    selectByMouse: false
                    persistentSelection: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 15
                    color: "#1c1c1e"
                    selectionColor: "#b3d7ff"
                    selectedTextColor: "#1c1c1e"
                    text: phone.text
                    onTextChanged: Qt.callLater(root.syncSelection)
                }
                Text {
                    anchors.fill: edit
                    visible: phone.text.length === 0
                    text: "在此输入…"
                    font.pixelSize: 15
                    color: "#aeaeb2"
                }
                // The caret, blinking, where the phone's caret is.
                Rectangle {
                    readonly property rect at: edit.positionToRectangle(Math.min(phone.caret, edit.length))
                    x: edit.x + at.x
                    y: edit.y + at.y
                    width: 2
                    height: Math.max(at.height, 18)
                    color: "#007aff"
                    visible: phone.selectionStart === phone.selectionEnd
                    SequentialAnimation on opacity {
                        loops: Animation.Infinite
                        NumberAnimation { from: 1; to: 1; duration: 500 }
                        NumberAnimation { from: 1; to: 0; duration: 100 }
                        NumberAnimation { from: 0; to: 0; duration: 300 }
                        NumberAnimation { from: 0; to: 1; duration: 100 }
                    }
                }
            }

            Text {
                anchors.top: field.bottom
                anchors.topMargin: 10
                anchors.left: field.left
                anchors.right: field.right
                text: phone.hint
                visible: text.length > 0
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                font.pixelSize: 12
                color: "#6c6c70"
            }

            // The held modifiers and the keyboard's lights.
            Column {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 30 * root.k
                spacing: 8
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Repeater {
                        model: ["⌃", "⌥", "⇧", "⌘"]
                        Rectangle {
                            readonly property bool held: phone.modifiers.indexOf(modelData) >= 0
                            width: 34
                            height: 26
                            radius: 6
                            color: held ? "#007aff" : "#e5e5ea"
                            Text {
                                anchors.centerIn: parent
                                text: modelData
                                font.pixelSize: 14
                                color: parent.held ? "#ffffff" : "#8e8e93"
                            }
                        }
                    }
                }
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 6
                    Repeater {
                        model: [
                            { label: "大写锁定", on: phone.capsLock },
                            { label: "数字锁定", on: phone.numLock },
                            { label: "滚动锁定", on: phone.scrollLock }
                        ]
                        Rectangle {
                            width: 62
                            height: 22
                            radius: 11
                            color: modelData.on ? "#34c759" : "#e5e5ea"
                            Text {
                                anchors.centerIn: parent
                                text: modelData.label
                                font.pixelSize: 10
                                color: modelData.on ? "#ffffff" : "#8e8e93"
                            }
                        }
                    }
                }
            }

            // The path of a drag.
            Canvas {
                id: trail
                anchors.fill: parent
                opacity: phone.trailOpacity
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    const points = phone.trail
                    if (points.length < 2)
                        return
                    ctx.strokeStyle = "rgba(0, 122, 255, 0.55)"
                    ctx.lineWidth = 6
                    ctx.lineCap = "round"
                    ctx.lineJoin = "round"
                    ctx.beginPath()
                    ctx.moveTo(points[0].x * root.k, points[0].y * root.k)
                    for (let i = 1; i < points.length; ++i)
                        ctx.lineTo(points[i].x * root.k, points[i].y * root.k)
                    ctx.stroke()
                }
                Connections {
                    target: phone
                    function onAnimated() { trail.requestPaint() }
                    function onChanged() { trail.requestPaint() }
                }
            }

            // A ripple where each click landed.
            Repeater {
                model: phone.ripples
                Rectangle {
                    readonly property real size: (16 + 48 * modelData.progress) * root.k
                    x: modelData.x * root.k - size / 2
                    y: modelData.y * root.k - size / 2
                    width: size
                    height: size
                    radius: size / 2
                    color: "transparent"
                    border.width: 3
                    border.color: modelData.button === 1 ? "#007aff" : "#ff9500"
                    opacity: 1 - modelData.progress
                }
            }

            // The scroll indicators.
            Rectangle {
                width: 4
                height: display.height * 0.18
                radius: 2
                color: "#8e8e93"
                x: display.width - 8
                y: 60 * root.k + phone.scrollVertical * (display.height - height - 100 * root.k)
                opacity: phone.scrollOpacity * (phone.scrollHorizontalMoved ? 0.35 : 1)
            }
            Rectangle {
                width: display.width * 0.22
                height: 4
                radius: 2
                color: "#8e8e93"
                y: display.height - 14
                x: 30 * root.k + phone.scrollHorizontal * (display.width - width - 60 * root.k)
                opacity: phone.scrollHorizontalMoved ? phone.scrollOpacity : 0
            }

            // The pointer, as a phone draws it for a mouse.
            Rectangle {
                readonly property real size: (phone.pressed ? 16 : 20) * root.k
                x: phone.pointer.x * root.k - size / 2
                y: phone.pointer.y * root.k - size / 2
                width: size
                height: size
                radius: size / 2
                color: phone.pressed ? "#8c3a3a3c" : "#663a3a3c"
                border.color: "#99ffffff"
                border.width: 1
            }

            // A suspended link: the phone's screen is dark.
            Rectangle {
                anchors.fill: parent
                color: "#000000"
                opacity: phone.suspended ? 0.6 : 0
                Behavior on opacity { NumberAnimation { duration: 150 } }
            }
        }
    }

    // What the phone can do to its link, for trying the computer's side.
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        spacing: 10
        Repeater {
            model: [
                { label: phone.suspended ? "唤醒" : "锁屏", on: phone.suspended, act: () => phone.toggleSuspended() },
                { label: "引导模式", on: phone.bootMode, act: () => phone.toggleBootMode() }
            ]
            Rectangle {
                width: 96
                height: 28
                radius: 14
                opacity: phone.linkUp ? 1 : 0.4
                color: modelData.on ? "#0a84ff" : (area.pressed ? "#48484a" : "#3a3a3c")
                Text {
                    anchors.centerIn: parent
                    text: modelData.label
                    font.pixelSize: 12
                    color: "#ffffff"
                }
                MouseArea {
                    id: area
                    anchors.fill: parent
                    enabled: phone.linkUp
                    onClicked: modelData.act()
                }
            }
        }
    }

    // Only a selection that differs: TextEdit.select() emits textChanged, which queues this again.
    function syncSelection() {
        if (edit.length < phone.selectionEnd)
            return
        if (edit.selectionStart !== phone.selectionStart || edit.selectionEnd !== phone.selectionEnd)
            edit.select(phone.selectionStart, phone.selectionEnd)
    }

    Connections {
        target: phone
        function onChanged() { Qt.callLater(root.syncSelection) }
    }
}

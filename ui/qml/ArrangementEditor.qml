import QtQuick
import QtQuick.Shapes
import Korvane.Arrangement

// The arrangement map: the displays to scale, each phone beside its display, a handle on the
// selected phone's corner, and the notice under the map. Everything it shows and does comes from
// `arrangement`, an ArrangementEditorModel; the selection is `arrangement.selected`.
//
//     ArrangementEditor { width: parent.width; arrangement: bridge.arrangement }
Column {
    id: editor

    property QtObject arrangement: null
    readonly property bool shown: visible && Window.window !== null && Window.window.visible

    // The system's colours in the roles the map uses.
    readonly property color quaternaryFill: Qt.rgba(0.45, 0.45, 0.5, 0.1)
    readonly property color controlBackground: palette.base
    readonly property color secondary: Qt.rgba(palette.windowText.r, palette.windowText.g,
                                               palette.windowText.b, 0.55)
    readonly property color accent: palette.highlight
    readonly property color red: "#e0352b"

    // A drag, once it started, keeps the pointer: neither the handle's drag and the tile's beneath
    // it, nor a scrolling view around the editor, take it over.
    readonly property int keepGrab: PointerHandler.CanTakeOverFromItems
                                    | PointerHandler.CanTakeOverFromHandlersOfDifferentType

    function colorOf(role) {
        return role === "red" ? red : role === "accent" ? accent : secondary
    }

    spacing: 6
    onShownChanged: if (!shown && arrangement) arrangement.disappear()
    Component.onDestruction: if (arrangement) arrangement.reset()

    SystemPalette { id: palette; colorGroup: SystemPalette.Active }

    Binding {
        target: editor.arrangement
        property: "areaWidth"
        value: map.width
        when: editor.arrangement !== null
    }

    Rectangle {
        id: map
        objectName: "arrangementMap"
        width: editor.width
        height: editor.arrangement ? editor.arrangement.areaHeight : 218
        radius: 9
        clip: true
        color: editor.quaternaryFill
        activeFocusOnTab: true

        // The focus ring shows for keyboard focus, not after a click.
        property bool pointerFocus: false
        property bool ring: false
        function focusByPointer() {
            pointerFocus = true
            forceActiveFocus(Qt.MouseFocusReason)
            pointerFocus = false
            ring = false
        }
        onActiveFocusChanged: ring = activeFocus && !pointerFocus

        Accessible.role: Accessible.Pane
        Accessible.name: editor.arrangement ? editor.arrangement.mapLabel : ""
        Accessible.focusable: true

        Keys.onPressed: (event) => {
            if (!editor.arrangement || editor.arrangement.selected === "")
                return
            const d = editor.arrangement.nudgeDistance
            switch (event.key) {
            case Qt.Key_Left: editor.arrangement.nudgeSelected(-d, 0); break
            case Qt.Key_Right: editor.arrangement.nudgeSelected(d, 0); break
            case Qt.Key_Up: editor.arrangement.nudgeSelected(0, -d); break
            case Qt.Key_Down: editor.arrangement.nudgeSelected(0, d); break
            // The handle's steps, as its adjustable element offers them.
            case Qt.Key_Plus:
            case Qt.Key_Equal: editor.arrangement.resizeBy(editor.arrangement.selected, 1); break
            case Qt.Key_Minus: editor.arrangement.resizeBy(editor.arrangement.selected, -1); break
            default: return
            }
            map.ring = true
            event.accepted = true
        }

        TapHandler { onTapped: map.focusByPointer() }

        Repeater {
            model: editor.arrangement ? editor.arrangement.displayTiles : []

            Rectangle {
                required property var modelData
                x: modelData.frame.x
                y: modelData.frame.y
                width: modelData.frame.width
                height: modelData.frame.height
                radius: 6
                color: editor.controlBackground
                border.width: 1
                border.color: Qt.rgba(editor.secondary.r, editor.secondary.g, editor.secondary.b,
                                      editor.secondary.a * 0.45)
                Accessible.role: Accessible.StaticText
                Accessible.name: modelData.label

                Text {
                    anchors.fill: parent
                    anchors.margins: 4
                    text: parent.modelData.label
                    font.pixelSize: 11
                    color: editor.secondary
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Repeater {
            model: editor.arrangement ? editor.arrangement.deviceIds : []

            ArrangementTile {
                id: tile

                required property string modelData
                required property int index
                readonly property var entry: editor.arrangement.deviceTiles[index] ?? null
                readonly property color tint: entry ? editor.colorOf(entry.color) : editor.secondary
                readonly property real borderWidth: entry && entry.selected ? 1.5 : 1

                objectName: "tile " + modelData
                name: entry ? entry.name : ""
                x: entry ? entry.frame.x : 0
                y: entry ? entry.frame.y : 0
                width: entry ? entry.frame.width : 0
                height: entry ? entry.frame.height : 0
                Accessible.name: accessibleName
                onNudgeRequested: (dx, dy) => editor.arrangement.nudge(modelData, dx, dy)

                Rectangle {
                    anchors.fill: parent
                    radius: 5
                    color: tile.entry && tile.entry.selected
                           ? Qt.rgba(editor.accent.r, editor.accent.g, editor.accent.b, 0.12)
                           : editor.controlBackground
                    border.width: tile.entry && tile.entry.enabled ? tile.borderWidth : 0
                    border.color: tile.tint
                }

                // Qt Quick's rectangle has no dashed border.
                Shape {
                    anchors.fill: parent
                    visible: tile.entry !== null && !tile.entry.enabled

                    ShapePath {
                        id: outline
                        // Half the stroke inside the tile, as a rectangle's border is drawn.
                        readonly property real i: tile.borderWidth / 2
                        readonly property real c: Math.min(5, tile.width / 2, tile.height / 2)
                        readonly property real w: tile.width
                        readonly property real h: tile.height
                        strokeColor: tile.tint
                        strokeWidth: tile.borderWidth
                        strokeStyle: ShapePath.DashLine
                        dashPattern: [3 / tile.borderWidth, 2 / tile.borderWidth]
                        fillColor: "transparent"
                        startX: outline.c
                        startY: outline.i
                        PathLine { x: outline.w - outline.c; y: outline.i }
                        PathArc { x: outline.w - outline.i; y: outline.c; radiusX: outline.c - outline.i; radiusY: outline.c - outline.i }
                        PathLine { x: outline.w - outline.i; y: outline.h - outline.c }
                        PathArc { x: outline.w - outline.c; y: outline.h - outline.i; radiusX: outline.c - outline.i; radiusY: outline.c - outline.i }
                        PathLine { x: outline.c; y: outline.h - outline.i }
                        PathArc { x: outline.i; y: outline.h - outline.c; radiusX: outline.c - outline.i; radiusY: outline.c - outline.i }
                        PathLine { x: outline.i; y: outline.c }
                        PathArc { x: outline.c; y: outline.i; radiusX: outline.c - outline.i; radiusY: outline.c - outline.i }
                    }
                }

                Text {
                    anchors.fill: parent
                    anchors.margins: 3
                    text: tile.name
                    font.pixelSize: 11
                    color: palette.windowText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }

                // The shared edge, drawn in the tile's colour.
                Rectangle {
                    visible: tile.entry !== null && tile.entry.hasMarker
                    x: tile.entry ? tile.entry.marker.x - tile.x : 0
                    y: tile.entry ? tile.entry.marker.y - tile.y : 0
                    width: tile.entry ? tile.entry.marker.width : 0
                    height: tile.entry ? tile.entry.marker.height : 0
                    color: tile.tint
                }

                HoverHandler { cursorShape: drag.active ? Qt.ClosedHandCursor : Qt.OpenHandCursor }

                TapHandler {
                    onTapped: {
                        editor.arrangement.select(tile.modelData)
                        map.focusByPointer()
                    }
                }

                DragHandler {
                    id: drag
                    target: null
                    grabPermissions: editor.keepGrab
                    dragThreshold: editor.arrangement.moveMinimumDistance

                    function report() {
                        editor.arrangement.change(tile.modelData,
                                                  centroid.scenePosition.x - centroid.scenePressPosition.x,
                                                  centroid.scenePosition.y - centroid.scenePressPosition.y,
                                                  false)
                    }
                    onActiveChanged: {
                        if (active) {
                            map.focusByPointer()
                            report()
                        } else {
                            editor.arrangement.commit(tile.modelData)
                        }
                    }
                    onCentroidChanged: if (active) report()
                }
            }
        }

        Item {
            id: handle

            readonly property var entry: editor.arrangement ? editor.arrangement.handle : ({})
            readonly property bool present: entry.id !== undefined
            readonly property color tint: present ? editor.colorOf(entry.color) : editor.secondary
            // The adjustable element's value, as assistive technology reads it.
            readonly property real value: present ? entry.value : 0
            readonly property real from: present ? entry.minimum : 0
            readonly property real to: present ? entry.maximum : 0
            readonly property real stepSize: present ? entry.step : 0

            objectName: "resizeHandle"
            visible: present
            x: present ? entry.hitArea.x : 0
            y: present ? entry.hitArea.y : 0
            width: present ? entry.hitArea.width : 0
            height: present ? entry.hitArea.height : 0

            Accessible.role: Accessible.Slider
            Accessible.name: present ? entry.label : ""
            Accessible.onIncreaseAction: if (present) editor.arrangement.resizeBy(entry.id, 1)
            Accessible.onDecreaseAction: if (present) editor.arrangement.resizeBy(entry.id, -1)

            Rectangle {
                x: handle.present ? handle.entry.square.x - handle.x : 0
                y: handle.present ? handle.entry.square.y - handle.y : 0
                width: handle.present ? handle.entry.square.width : 0
                height: handle.present ? handle.entry.square.height : 0
                color: editor.controlBackground
                border.width: 1.5
                border.color: handle.tint
            }

            HoverHandler { cursorShape: Qt.SizeFDiagCursor }

            DragHandler {
                id: resize
                property string dragged
                target: null
                grabPermissions: editor.keepGrab
                dragThreshold: editor.arrangement ? editor.arrangement.resizeMinimumDistance : 1

                function report() {
                    editor.arrangement.change(dragged,
                                              centroid.scenePosition.x - centroid.scenePressPosition.x,
                                              centroid.scenePosition.y - centroid.scenePressPosition.y,
                                              true)
                }
                onActiveChanged: {
                    if (active) {
                        dragged = handle.entry.id
                        report()
                    } else {
                        editor.arrangement.commit(dragged)
                    }
                }
                onCentroidChanged: if (active) report()
            }
        }

        // The keyboard focus ring.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: "transparent"
            border.width: 2
            border.color: editor.accent
            visible: map.activeFocus && map.ring
        }
    }

    Text {
        objectName: "arrangementNotice"
        width: editor.width
        visible: text !== ""
        text: editor.arrangement ? editor.arrangement.notice : ""
        font.pixelSize: 11
        color: editor.red
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
    }
}

/*
 * Shotcut's panel for the frei0r module quarn_tileshear (Quarn TileShear). MLT keeps each slider
 * as the module's 0 to 1 position; the panel shows the effect's own range (Rate 0 to 8) and
 * divides by the range's maximum. Sliders take keyframes; options are lists.
 */
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr("Quarn TileShear")
    keywords: qsTr('blocks halftone scan lines debris glitch', 'search keywords for the Quarn TileShear video filter') + ' quarn tileshear'
    mlt_service: "frei0r.quarn_tileshear"
    qml: "ui_frei0r.qml"

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['Density', 'Lines', 'Halftone', 'Rate', 'Hue', 'Base', 'Background', 'Volume_3D', 'Mix', 'Motion', 'Motion_Sens', 'Motion_Decay', 'Studio_3D', 'Debris', 'Collide', 'Ground', 'Edge_Smooth', 'Inertia', 'Luma_Key']
        parameters: [
            Parameter {
                name: qsTr('Density')
                property: 'Density'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Lines')
                property: 'Lines'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Halftone')
                property: 'Halftone'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Rate')
                property: 'Rate'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Hue')
                property: 'Hue'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Base')
                property: 'Base'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Background')
                property: 'Background'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Volume 3D')
                property: 'Volume_3D'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Mix')
                property: 'Mix'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion')
                property: 'Motion'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion Sens')
                property: 'Motion_Sens'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Motion Decay')
                property: 'Motion_Decay'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Studio 3D')
                property: 'Studio_3D'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Debris')
                property: 'Debris'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Collide')
                property: 'Collide'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Ground')
                property: 'Ground'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Edge Smooth')
                property: 'Edge_Smooth'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Inertia')
                property: 'Inertia'
                isCurve: true
                minimum: 0
                maximum: 1
            },
            Parameter {
                name: qsTr('Luma Key')
                property: 'Luma_Key'
                isCurve: true
                minimum: 0
                maximum: 1
            }
        ]
    }

}

/*
 * Shotcut's panel for the frei0r module quarn_tileshear (Quarn TileShear). MLT keeps each slider
 * as the module's 0 to 1 position; the panel shows the effect's own range (Rate 0 to 8) and
 * divides by the range's maximum. Sliders take keyframes; options are lists.
 */
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: root

    property string density: 'Density'
    property double densityDefault: 0.5
    property string lines: 'Lines'
    property double linesDefault: 0.6
    property string halftone: 'Halftone'
    property double halftoneDefault: 0.5
    property string rate: 'Rate'
    property double rateDefault: 0.125
    property string hue: 'Hue'
    property double hueDefault: 0.8
    property string base: 'Base'
    property double baseDefault: 0.8
    property string background: 'Background'
    property double backgroundDefault: 0
    property string volume3D: 'Volume_3D'
    property double volume3DDefault: 0
    property string mix: 'Mix'
    property double mixDefault: 1
    property string motion: 'Motion'
    property double motionDefault: 1
    property string motionSens: 'Motion_Sens'
    property double motionSensDefault: 0.6
    property string motionDecay: 'Motion_Decay'
    property double motionDecayDefault: 0.929292929292929
    property string studio3D: 'Studio_3D'
    property double studio3DDefault: 0
    property string debris: 'Debris'
    property double debrisDefault: 0.35
    property string collide: 'Collide'
    property double collideDefault: 1
    property string ground: 'Ground'
    property double groundDefault: 1
    property string edgeSmooth: 'Edge_Smooth'
    property double edgeSmoothDefault: 0.8
    property string inertia: 'Inertia'
    property double inertiaDefault: 0.5
    property string lumaKey: 'Luma_Key'
    property double lumaKeyDefault: 0.12
    property string motionMode: 'Motion_Mode'
    property var motionModeOptions: ['No Motion', 'Motion']
    property string motionModeDefault: 'No Motion'
    property string material: 'Material'
    property var materialOptions: ['None', 'Auto', 'Fragment', 'Solid', 'Leaf Paper', 'Water', 'Viscous', 'Gas Fire', 'Light', 'Sparks', 'Sand Dust', 'Digital']
    property string materialDefault: 'None'
    property string scope: 'Scope'
    property var scopeOptions: ['Full Frame', 'Person']
    property string scopeDefault: 'Full Frame'
    property string maskSource: 'Mask_Source'
    property var maskSourceOptions: ['Alpha (QuarnAlpha)', 'Luma Key']
    property string maskSourceDefault: 'Alpha (QuarnAlpha)'
    property string renderScale: 'Render_Scale'
    property var renderScaleOptions: ['Auto', 'Full', '75%', '50%']
    property string renderScaleDefault: 'Auto'

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        densitySlider.value = filter.getDouble(density, position) * densitySlider.maximumValue;
        densityKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(density) > 0;
        linesSlider.value = filter.getDouble(lines, position) * linesSlider.maximumValue;
        linesKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(lines) > 0;
        halftoneSlider.value = filter.getDouble(halftone, position) * halftoneSlider.maximumValue;
        halftoneKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(halftone) > 0;
        rateSlider.value = filter.getDouble(rate, position) * rateSlider.maximumValue;
        rateKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(rate) > 0;
        hueSlider.value = filter.getDouble(hue, position) * hueSlider.maximumValue;
        hueKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(hue) > 0;
        baseSlider.value = filter.getDouble(base, position) * baseSlider.maximumValue;
        baseKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(base) > 0;
        backgroundSlider.value = filter.getDouble(background, position) * backgroundSlider.maximumValue;
        backgroundKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(background) > 0;
        volume3DSlider.value = filter.getDouble(volume3D, position) * volume3DSlider.maximumValue;
        volume3DKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(volume3D) > 0;
        mixSlider.value = filter.getDouble(mix, position) * mixSlider.maximumValue;
        mixKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(mix) > 0;
        motionSlider.value = filter.getDouble(motion, position) * motionSlider.maximumValue;
        motionKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(motion) > 0;
        motionSensSlider.value = filter.getDouble(motionSens, position) * motionSensSlider.maximumValue;
        motionSensKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(motionSens) > 0;
        motionDecaySlider.value = filter.getDouble(motionDecay, position) * motionDecaySlider.maximumValue;
        motionDecayKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(motionDecay) > 0;
        studio3DSlider.value = filter.getDouble(studio3D, position) * studio3DSlider.maximumValue;
        studio3DKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(studio3D) > 0;
        debrisSlider.value = filter.getDouble(debris, position) * debrisSlider.maximumValue;
        debrisKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(debris) > 0;
        collideSlider.value = filter.getDouble(collide, position) * collideSlider.maximumValue;
        collideKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(collide) > 0;
        groundSlider.value = filter.getDouble(ground, position) * groundSlider.maximumValue;
        groundKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(ground) > 0;
        edgeSmoothSlider.value = filter.getDouble(edgeSmooth, position) * edgeSmoothSlider.maximumValue;
        edgeSmoothKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(edgeSmooth) > 0;
        inertiaSlider.value = filter.getDouble(inertia, position) * inertiaSlider.maximumValue;
        inertiaKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(inertia) > 0;
        lumaKeySlider.value = filter.getDouble(lumaKey, position) * lumaKeySlider.maximumValue;
        lumaKeyKeyframesButton.checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(lumaKey) > 0;
        motionModeCombo.currentIndex = Math.max(0, motionModeOptions.indexOf(filter.get(motionMode)));
        materialCombo.currentIndex = Math.max(0, materialOptions.indexOf(filter.get(material)));
        scopeCombo.currentIndex = Math.max(0, scopeOptions.indexOf(filter.get(scope)));
        maskSourceCombo.currentIndex = Math.max(0, maskSourceOptions.indexOf(filter.get(maskSource)));
        renderScaleCombo.currentIndex = Math.max(0, renderScaleOptions.indexOf(filter.get(renderScale)));
        blockUpdate = false;
        enableControls(isSimpleKeyframesActive());
    }

    function enableControls(enabled) {
        densitySlider.enabled = linesSlider.enabled = halftoneSlider.enabled = rateSlider.enabled = hueSlider.enabled = baseSlider.enabled = backgroundSlider.enabled = volume3DSlider.enabled = mixSlider.enabled = motionSlider.enabled = motionSensSlider.enabled = motionDecaySlider.enabled = studio3DSlider.enabled = debrisSlider.enabled = collideSlider.enabled = groundSlider.enabled = edgeSmoothSlider.enabled = inertiaSlider.enabled = lumaKeySlider.enabled = enabled;
    }

    function updateSimpleKeyframes() {
        setControls();
        updateFilter(density, densitySlider.value / densitySlider.maximumValue, densityKeyframesButton, null);
        updateFilter(lines, linesSlider.value / linesSlider.maximumValue, linesKeyframesButton, null);
        updateFilter(halftone, halftoneSlider.value / halftoneSlider.maximumValue, halftoneKeyframesButton, null);
        updateFilter(rate, rateSlider.value / rateSlider.maximumValue, rateKeyframesButton, null);
        updateFilter(hue, hueSlider.value / hueSlider.maximumValue, hueKeyframesButton, null);
        updateFilter(base, baseSlider.value / baseSlider.maximumValue, baseKeyframesButton, null);
        updateFilter(background, backgroundSlider.value / backgroundSlider.maximumValue, backgroundKeyframesButton, null);
        updateFilter(volume3D, volume3DSlider.value / volume3DSlider.maximumValue, volume3DKeyframesButton, null);
        updateFilter(mix, mixSlider.value / mixSlider.maximumValue, mixKeyframesButton, null);
        updateFilter(motion, motionSlider.value / motionSlider.maximumValue, motionKeyframesButton, null);
        updateFilter(motionSens, motionSensSlider.value / motionSensSlider.maximumValue, motionSensKeyframesButton, null);
        updateFilter(motionDecay, motionDecaySlider.value / motionDecaySlider.maximumValue, motionDecayKeyframesButton, null);
        updateFilter(studio3D, studio3DSlider.value / studio3DSlider.maximumValue, studio3DKeyframesButton, null);
        updateFilter(debris, debrisSlider.value / debrisSlider.maximumValue, debrisKeyframesButton, null);
        updateFilter(collide, collideSlider.value / collideSlider.maximumValue, collideKeyframesButton, null);
        updateFilter(ground, groundSlider.value / groundSlider.maximumValue, groundKeyframesButton, null);
        updateFilter(edgeSmooth, edgeSmoothSlider.value / edgeSmoothSlider.maximumValue, edgeSmoothKeyframesButton, null);
        updateFilter(inertia, inertiaSlider.value / inertiaSlider.maximumValue, inertiaKeyframesButton, null);
        updateFilter(lumaKey, lumaKeySlider.value / lumaKeySlider.maximumValue, lumaKeyKeyframesButton, null);
    }

    keyframableParameters: [density, lines, halftone, rate, hue, base, background, volume3D, mix, motion, motionSens, motionDecay, studio3D, debris, collide, ground, edgeSmooth, inertia, lumaKey]
    startValues: [densityDefault, linesDefault, halftoneDefault, rateDefault, hueDefault, baseDefault, backgroundDefault, volume3DDefault, mixDefault, motionDefault, motionSensDefault, motionDecayDefault, studio3DDefault, debrisDefault, collideDefault, groundDefault, edgeSmoothDefault, inertiaDefault, lumaKeyDefault]
    middleValues: [densityDefault, linesDefault, halftoneDefault, rateDefault, hueDefault, baseDefault, backgroundDefault, volume3DDefault, mixDefault, motionDefault, motionSensDefault, motionDecayDefault, studio3DDefault, debrisDefault, collideDefault, groundDefault, edgeSmoothDefault, inertiaDefault, lumaKeyDefault]
    endValues: [densityDefault, linesDefault, halftoneDefault, rateDefault, hueDefault, baseDefault, backgroundDefault, volume3DDefault, mixDefault, motionDefault, motionSensDefault, motionDecayDefault, studio3DDefault, debrisDefault, collideDefault, groundDefault, edgeSmoothDefault, inertiaDefault, lumaKeyDefault]
    width: 400
    height: 808
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set(density, densityDefault);
            filter.set(lines, linesDefault);
            filter.set(halftone, halftoneDefault);
            filter.set(rate, rateDefault);
            filter.set(hue, hueDefault);
            filter.set(base, baseDefault);
            filter.set(background, backgroundDefault);
            filter.set(volume3D, volume3DDefault);
            filter.set(mix, mixDefault);
            filter.set(motionMode, motionModeDefault);
            filter.set(motion, motionDefault);
            filter.set(motionSens, motionSensDefault);
            filter.set(motionDecay, motionDecayDefault);
            filter.set(studio3D, studio3DDefault);
            filter.set(debris, debrisDefault);
            filter.set(collide, collideDefault);
            filter.set(ground, groundDefault);
            filter.set(material, materialDefault);
            filter.set(edgeSmooth, edgeSmoothDefault);
            filter.set(inertia, inertiaDefault);
            filter.set(scope, scopeDefault);
            filter.set(maskSource, maskSourceDefault);
            filter.set(lumaKey, lumaKeyDefault);
            filter.set(renderScale, renderScaleDefault);
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            parameters: [density, lines, halftone, rate, hue, base, background, volume3D, mix, motionMode, motion, motionSens, motionDecay, studio3D, debris, collide, ground, material, edgeSmooth, inertia, scope, maskSource, lumaKey, renderScale]
            Layout.columnSpan: 3
            onBeforePresetLoaded: {
                filter.resetProperty(density);
                filter.resetProperty(lines);
                filter.resetProperty(halftone);
                filter.resetProperty(rate);
                filter.resetProperty(hue);
                filter.resetProperty(base);
                filter.resetProperty(background);
                filter.resetProperty(volume3D);
                filter.resetProperty(mix);
                filter.resetProperty(motionMode);
                filter.resetProperty(motion);
                filter.resetProperty(motionSens);
                filter.resetProperty(motionDecay);
                filter.resetProperty(studio3D);
                filter.resetProperty(debris);
                filter.resetProperty(collide);
                filter.resetProperty(ground);
                filter.resetProperty(material);
                filter.resetProperty(edgeSmooth);
                filter.resetProperty(inertia);
                filter.resetProperty(scope);
                filter.resetProperty(maskSource);
                filter.resetProperty(lumaKey);
                filter.resetProperty(renderScale);
            }
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Density')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: densitySlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(density, densitySlider.value / densitySlider.maximumValue, densityKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: densitySlider.value = densityDefault * densitySlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: densityKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, density, densitySlider.value / densitySlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Lines')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: linesSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(lines, linesSlider.value / linesSlider.maximumValue, linesKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: linesSlider.value = linesDefault * linesSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: linesKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, lines, linesSlider.value / linesSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Halftone')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: halftoneSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(halftone, halftoneSlider.value / halftoneSlider.maximumValue, halftoneKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: halftoneSlider.value = halftoneDefault * halftoneSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: halftoneKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, halftone, halftoneSlider.value / halftoneSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Rate')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: rateSlider

            minimumValue: 0
            maximumValue: 8
            stepSize: 0.01
            decimals: 2
            onValueChanged: updateFilter(rate, rateSlider.value / rateSlider.maximumValue, rateKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: rateSlider.value = rateDefault * rateSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: rateKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, rate, rateSlider.value / rateSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Hue')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: hueSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(hue, hueSlider.value / hueSlider.maximumValue, hueKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: hueSlider.value = hueDefault * hueSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: hueKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, hue, hueSlider.value / hueSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Base')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: baseSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(base, baseSlider.value / baseSlider.maximumValue, baseKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: baseSlider.value = baseDefault * baseSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: baseKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, base, baseSlider.value / baseSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Background')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: backgroundSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(background, backgroundSlider.value / backgroundSlider.maximumValue, backgroundKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: backgroundSlider.value = backgroundDefault * backgroundSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: backgroundKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, background, backgroundSlider.value / backgroundSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Volume 3D')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: volume3DSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(volume3D, volume3DSlider.value / volume3DSlider.maximumValue, volume3DKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: volume3DSlider.value = volume3DDefault * volume3DSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: volume3DKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, volume3D, volume3DSlider.value / volume3DSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Mix')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: mixSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(mix, mixSlider.value / mixSlider.maximumValue, mixKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: mixSlider.value = mixDefault * mixSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: mixKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, mix, mixSlider.value / mixSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Motion Mode')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: motionModeCombo

            implicitWidth: 180
            model: motionModeOptions
            onActivated: filter.set(motionMode, motionModeOptions[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(motionMode, motionModeDefault);
                motionModeCombo.currentIndex = motionModeOptions.indexOf(motionModeDefault);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Motion')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: motionSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(motion, motionSlider.value / motionSlider.maximumValue, motionKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: motionSlider.value = motionDefault * motionSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: motionKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, motion, motionSlider.value / motionSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Motion Sens')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: motionSensSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(motionSens, motionSensSlider.value / motionSensSlider.maximumValue, motionSensKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: motionSensSlider.value = motionSensDefault * motionSensSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: motionSensKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, motionSens, motionSensSlider.value / motionSensSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Motion Decay')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: motionDecaySlider

            minimumValue: 0
            maximumValue: 0.99
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(motionDecay, motionDecaySlider.value / motionDecaySlider.maximumValue, motionDecayKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: motionDecaySlider.value = motionDecayDefault * motionDecaySlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: motionDecayKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, motionDecay, motionDecaySlider.value / motionDecaySlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Studio 3D')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: studio3DSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(studio3D, studio3DSlider.value / studio3DSlider.maximumValue, studio3DKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: studio3DSlider.value = studio3DDefault * studio3DSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: studio3DKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, studio3D, studio3DSlider.value / studio3DSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Debris')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: debrisSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(debris, debrisSlider.value / debrisSlider.maximumValue, debrisKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: debrisSlider.value = debrisDefault * debrisSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: debrisKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, debris, debrisSlider.value / debrisSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Collide')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: collideSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(collide, collideSlider.value / collideSlider.maximumValue, collideKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: collideSlider.value = collideDefault * collideSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: collideKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, collide, collideSlider.value / collideSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Ground')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: groundSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(ground, groundSlider.value / groundSlider.maximumValue, groundKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: groundSlider.value = groundDefault * groundSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: groundKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, ground, groundSlider.value / groundSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Material')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: materialCombo

            implicitWidth: 180
            model: materialOptions
            onActivated: filter.set(material, materialOptions[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(material, materialDefault);
                materialCombo.currentIndex = materialOptions.indexOf(materialDefault);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Edge Smooth')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: edgeSmoothSlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(edgeSmooth, edgeSmoothSlider.value / edgeSmoothSlider.maximumValue, edgeSmoothKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: edgeSmoothSlider.value = edgeSmoothDefault * edgeSmoothSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: edgeSmoothKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, edgeSmooth, edgeSmoothSlider.value / edgeSmoothSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Inertia')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: inertiaSlider

            minimumValue: 0
            maximumValue: 2
            stepSize: 0.01
            decimals: 2
            onValueChanged: updateFilter(inertia, inertiaSlider.value / inertiaSlider.maximumValue, inertiaKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: inertiaSlider.value = inertiaDefault * inertiaSlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: inertiaKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, inertia, inertiaSlider.value / inertiaSlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Scope')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: scopeCombo

            implicitWidth: 180
            model: scopeOptions
            onActivated: filter.set(scope, scopeOptions[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(scope, scopeDefault);
                scopeCombo.currentIndex = scopeOptions.indexOf(scopeDefault);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Mask Source')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: maskSourceCombo

            implicitWidth: 180
            model: maskSourceOptions
            onActivated: filter.set(maskSource, maskSourceOptions[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(maskSource, maskSourceDefault);
                maskSourceCombo.currentIndex = maskSourceOptions.indexOf(maskSourceDefault);
            }
        }

        Item {
            width: 1
        }

        Label {
            text: qsTr('Luma Key')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.SliderSpinner {
            id: lumaKeySlider

            minimumValue: 0
            maximumValue: 1
            stepSize: 0.001
            decimals: 3
            onValueChanged: updateFilter(lumaKey, lumaKeySlider.value / lumaKeySlider.maximumValue, lumaKeyKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: lumaKeySlider.value = lumaKeyDefault * lumaKeySlider.maximumValue
        }

        Shotcut.KeyframesButton {
            id: lumaKeyKeyframesButton

            onToggled: {
                enableControls(true);
                toggleKeyframes(checked, lumaKey, lumaKeySlider.value / lumaKeySlider.maximumValue);
            }
        }

        Label {
            text: qsTr('Render Scale')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.ComboBox {
            id: renderScaleCombo

            implicitWidth: 180
            model: renderScaleOptions
            onActivated: filter.set(renderScale, renderScaleOptions[index])
        }

        Shotcut.UndoButton {
            onClicked: {
                filter.set(renderScale, renderScaleDefault);
                renderScaleCombo.currentIndex = renderScaleOptions.indexOf(renderScaleDefault);
            }
        }

        Item {
            width: 1
        }

        Item {
            Layout.fillHeight: true
        }

    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        function onPropertyChanged(name) {
            setControls();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }

}

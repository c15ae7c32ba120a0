/*
 * The struct owns the QWidget panel and creates each control with &panel as parent, so Qt deletes
 * the controls with the panel. The pointer fields are non-owning handles that tests use to inspect
 * single controls. Each control gets fixed geometry and a value or style away from its defaults,
 * so the screenshot and the benchmark exercise captions, check boxes, bevels, gradients, marks,
 * knob shapes and multi-turn values.
 */
#pragma once

// One panel holding every value, range, rotary, F-slider and live control in a typical state, for the
// screenshot test and the repaint benchmark.

#include <QWidget>

#include "widgets/DoubleSliderRT.h"
#include "widgets/FSliderRT.h"
#include "widgets/GSpinRT.h"
#include "widgets/KnobRT.h"
#include "widgets/LightSpinRT.h"
#include "widgets/RotatorRT.h"

namespace support {

// Every pointer is null until the constructor assigns it, and each stays valid only while panel
// lives.
struct ValueControlsPanel {
    QWidget panel;
    widgets::TGHSlider* slider = nullptr;
    widgets::TGHSlider* checkedSlider = nullptr;
    widgets::TGHSlider* adobeStyle = nullptr;
    widgets::TGSpinEdit* spinEdit = nullptr;
    widgets::TAdobeSlider* adobe = nullptr;
    widgets::TAdobeSlider* adobePlain = nullptr;
    widgets::TDoubleSlider* range = nullptr;
    widgets::TCustomRotator* rotator = nullptr;
    widgets::TAbsRotator* absRotator = nullptr;
    widgets::TWheel20* wheel = nullptr;
    widgets::TFHSlider* fh = nullptr;
    widgets::TFHSlider* fhRect = nullptr;
    widgets::TFHSlider* fhArrow = nullptr;
    widgets::TFVSlider* fv = nullptr;
    widgets::TKnobL* knob = nullptr;
    widgets::TFieldXY* pad = nullptr;
    widgets::TCMY* mixer = nullptr;

    // Setters run in the order shown after each control is created.
    ValueControlsPanel() {
        panel.resize(760, 470);
        panel.setAutoFillBackground(true);

        slider = new widgets::TGHSlider(&panel);
        slider->setGeometry(10, 10, 260, 16);
        slider->SetCaption(QStringLiteral("Scan rate"));
        slider->SetMax(30000);
        slider->SetValue(12000);
        slider->SetEnableDefault(true);
        slider->SetDefaultValue(12000);

        checkedSlider = new widgets::TGHSlider(&panel);
        checkedSlider->setGeometry(10, 34, 260, 16);
        checkedSlider->SetCaption(QStringLiteral("Density"));
        checkedSlider->SetShowCheckBox(true);
        checkedSlider->SetDigits(2);
        checkedSlider->SetIncrement(0.25);
        checkedSlider->SetValue(42.5);

        // This slider combines a top caption, the ssAdobe style, a bottom bevel, a default of 50
        // and a value of 70 inside an OrigMin..OrigMax of 20..80.
        adobeStyle = new widgets::TGHSlider(&panel);
        adobeStyle->setGeometry(10, 58, 260, 36);
        adobeStyle->SetCaption(QStringLiteral("Size (%)"));
        adobeStyle->SetCaptionPos(widgets::TCaptionPos::cpTop);
        adobeStyle->SetSliderStyle(widgets::TSliderStyle::ssAdobe);
        adobeStyle->SetBottomBevel(true);
        adobeStyle->SetEnableDefault(true);
        adobeStyle->SetDefaultValue(50);
        adobeStyle->SetValue(70);
        adobeStyle->SetOrigMin(20);
        adobeStyle->SetOrigMax(80);

        spinEdit = new widgets::TGSpinEdit(&panel);
        spinEdit->setGeometry(10, 102, 160, 15);
        spinEdit->SetCaption(QStringLiteral("Points"));
        spinEdit->SetMax(8192);
        spinEdit->SetValue(500);

        adobe = new widgets::TAdobeSlider(&panel);
        adobe->setGeometry(10, 126, 260, 30);
        adobe->SetCaption(QStringLiteral("Red channel intensity"));
        adobe->SetGradient(true);
        adobe->SetGradientTo(ui::RGB(255, 0, 0));
        adobe->SetEnableDefault(true);
        adobe->SetDefaultValue(100);
        adobe->SetValue(80);

        adobePlain = new widgets::TAdobeSlider(&panel);
        adobePlain->setGeometry(10, 162, 260, 30);
        adobePlain->SetCaption(QStringLiteral("Brightness"));
        adobePlain->SetShowCheckBox(true);
        adobePlain->SetFlat(false);
        adobePlain->SetBottomBevel(true);
        adobePlain->SetValue(35);

        // The range slider shows a selection of 20..75 with no decimals and 24 pixels of border
        // space.
        range = new widgets::TDoubleSlider(&panel);
        range->setGeometry(10, 200, 260, 37);
        range->SetCaption(QStringLiteral("Visible points (%)"));
        range->SetDigits(0);
        range->SetBorderSpace(24);
        range->SetBottomBevel(true);
        range->SetEnableDefault(true);
        range->SetDefMax(100);
        range->SetSelMin(20);
        range->SetSelMax(75);

        fh = new widgets::TFHSlider(&panel);
        fh->setGeometry(10, 250, 260, 35);
        fh->SetValue(40);
        fh->SetMarksColor(ui::clBtnShadow);
        // This slider draws rectangle-knob marks every 5 over -50..50, in a lowered bevel.
        fhRect = new widgets::TFHSlider(&panel);
        fhRect->setGeometry(10, 290, 260, 35);
        fhRect->SetKnobType(widgets::TKnobType::ktRect);
        fhRect->SetMarksType(widgets::TMarksType::mtByStep);
        fhRect->SetMin(-50);
        fhRect->SetMax(50);
        fhRect->SetMarksStep(5);
        fhRect->SetBevel(widgets::TFBevel::bvLowered);
        fhRect->SetValue(10);
        fhArrow = new widgets::TFHSlider(&panel);
        fhArrow->setGeometry(10, 330, 260, 35);
        fhArrow->SetKnobType(widgets::TKnobType::ktArrowLT);
        fhArrow->SetMarksPlace(widgets::TMarksPlace::mpLeftTop);
        fhArrow->SetBarColor(ui::RGB(0, 0, 160));
        fhArrow->SetValue(75);

        fv = new widgets::TFVSlider(&panel);
        fv->setGeometry(280, 250, 35, 150);
        fv->SetKnobType(widgets::TKnobType::ktArrowRB);
        fv->SetMarksPlace(widgets::TMarksPlace::mpRightBottom);
        fv->SetValue(60);
        fv->SetMarksColor(ui::clBtnShadow);

        rotator = new widgets::TCustomRotator(&panel);
        rotator->setGeometry(10, 380, 60, 30);
        rotator->SetValue(135);
        absRotator = new widgets::TAbsRotator(&panel);
        absRotator->setGeometry(90, 375, 70, 40);
        // The value is negative and past a full turn, so the control has a sign and a turn count
        // to show.
        absRotator->SetValue(-370);
        knob = new widgets::TKnobL(&panel);
        knob->setGeometry(180, 375, 43, 43);
        knob->SetPosition(128);
        wheel = new widgets::TWheel20(&panel);
        // The wheel is only moved, not resized, because it keeps a fixed 100 x 100 size.
        wheel->move(330, 300);
        wheel->SetValue(5);

        pad = new widgets::TFieldXY(&panel);
        pad->move(330, 10);
        pad->SetColor(ui::RGB(255, 255, 0));
        // The pad runs in 16-bit mode with a delta of 16. Both fine coordinates, 40000 = 2500 x 16
        // and 20000 = 1250 x 16, are multiples of the delta.
        pad->SetM16bit(true);
        pad->SetDelta(16);
        pad->SetFine(40000, 20000);

        mixer = new widgets::TCMY(&panel);
        mixer->move(450, 300);
        mixer->SetCyan(60);
    }
};

} // namespace support

#pragma once

// The whole kit, for screens. A screen builds its widgets once and then follows its state:
//
//     auto* status = new Label({}, type::caption, tone::secondaryInk);
//     auto* retry = new Button("重试", Button::Role::link, [&job] { job.retry(); });
//     setLayout(column(8, {new Label("转写", type::headline), row(10, {status, stretch, retry})}));
//     observe(this, {&job}, [=, &job] {
//         status->setText(job.statusLabel());
//         retry->setVisible(job.canRetry());
//     });
//
// Qt's own controls (QCheckBox, QRadioButton, QSlider, QSpinBox, QPlainTextEdit, item views) take the look from Style.

#include "ui/kit/Button.h"
#include "ui/kit/Controls.h"
#include "ui/kit/Form.h"
#include "ui/kit/Indicators.h"
#include "ui/kit/Label.h"
#include "ui/kit/Layouts.h"
#include "ui/kit/Menus.h"
#include "ui/kit/Sheet.h"
#include "ui/kit/Surfaces.h"
#include "ui/kit/Symbols.h"
#include "ui/kit/Theme.h"
#include "ui/kit/Widgets.h"

#pragma once
// The live page served at "/": one self-contained document (its script and
// style inline, nothing loaded from elsewhere) and the content security
// policy that allows exactly those, by hash.
#include <QByteArray>

const QByteArray& LivePageHtml();
const QByteArray& LivePagePolicy();

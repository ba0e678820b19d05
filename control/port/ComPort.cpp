#include "control/port/ComPort.h"

#include <QSocketNotifier>

// Interface in place; the device work follows.
std::string DefaultComDevice(TComPort port) { return "/dev/ttyUSB" + std::to_string(int(port)); }
std::string ComDevicePath(TComPort port) { return DefaultComDevice(port); }
std::uint32_t BaudrateValue(TBaudrate) { return 921600; }

TOCComTask::TOCComTask(TOCComPort* port) : port_(port) {}
TOCComTask::~TOCComTask() = default;
void TOCComTask::Resume() {}
void TOCComTask::Suspend() {}
void TOCComTask::Terminate() {}
bool TOCComTask::Terminated() const { return false; }
bool TOCComTask::Suspended() const { return true; }
std::uint32_t TOCComTask::EventMask() const { return 0; }
void TOCComTask::TransmitStarted() {}
void TOCComTask::Execute() {}
void TOCComTask::DoCommEvent() {}

TOCComPort::TOCComPort(QObject* owner) : QObject(owner), task_(std::make_unique<TOCComTask>(this)) {}
TOCComPort::~TOCComPort() = default;
bool TOCComPort::OpenPort(bool) { ++requests_; return false; }
bool TOCComPort::ClosePort() { if (requests_ > 0) --requests_; return requests_ == 0; }
bool TOCComPort::ApplySettings() { return false; }
bool TOCComPort::WriteText(const std::string& S) { return S.empty(); }
std::uint32_t TOCComPort::WriteBuffer(const void*, std::uint16_t) { return 0; }
std::uint32_t TOCComPort::ReadBuffer(void*, std::uint16_t) { return 0; }
void TOCComPort::CommEvent(std::uint32_t) {}
void TOCComPort::SetComPort(TComPort value) { comPort_ = value; }
void TOCComPort::SetBaudrate(TBaudrate value) { baudrate_ = value; }
void TOCComPort::SetDatabits(TDataBits value) { dataBits_ = value; }
void TOCComPort::SetStopBits(TStopBits value) { stopBits_ = value; }
void TOCComPort::SetParity(TParity value) { parity_ = value; }
void TOCComPort::SetFlowCtrl(TFlowCtrl value) { flowCtrl_ = value; }
std::uint32_t TOCComPort::RxBufferCount() const { return 0; }
std::uint32_t TOCComPort::TxBufferCount() const { return 0; }
std::uint32_t TOCComPort::TxBufferFree() const { return 0; }
void TOCComPort::DoReceive() {}
void TOCComPort::DoTransmit() {}
void TOCComPort::DoScan(char&) {}
void TOCComPort::DoCTSChanged() {}
void TOCComPort::DoDSRChanged() {}
void TOCComPort::DoError() {}

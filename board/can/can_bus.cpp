#include "can_bus.h"

#include <algorithm>

uint32_t can_arbitration_key(const CanFrame &frame) {
    // Bits 31..21: the base identifier; bit 20: SRR/RTR of a standard frame
    // (dominant for data); bit 19: IDE; then the 18 extension bits; bit 0: RTR.
    // A lower key wins.
    if (frame.extended) {
        const uint32_t base = (frame.id >> 18) & 0x7FF;
        return (base << 21) | (1u << 20) | (1u << 19) | ((frame.id & 0x3FFFF) << 1) |
               (frame.remote ? 1u : 0u);
    }
    return (frame.id << 21) | ((frame.remote ? 1u : 0u) << 20);
}

CanBus::CanBus(CanClock *clock, uint32_t bitRate) : clock_(clock), bitRate_(bitRate) {}

void CanBus::attach(CanNode *node) {
    if (std::find(nodes_.begin(), nodes_.end(), node) == nodes_.end()) {
        nodes_.push_back(node);
    }
}

void CanBus::detach(CanNode *node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    if (sending_ == node) {
        sending_ = nullptr;
    }
}

void CanBus::add_observer(Observer observer) {
    observers_.push_back(std::move(observer));
}

bool CanBus::matches(uint32_t nodeRate) const {
    if (nodeRate == 0 || bitRate_ == 0) {
        return false;
    }
    // Oscillator tolerance of a CAN node: about 1.5 %.
    const uint64_t diff = nodeRate > bitRate_ ? nodeRate - bitRate_ : bitRate_ - nodeRate;
    return diff * 1000u <= (uint64_t)bitRate_ * 15u;
}

void CanBus::request(CanNode *node) {
    (void)node;
    if (sending_ != nullptr || arbitrationDue_) {
        return;
    }
    // Arbitration happens at the next bit time, so nodes that ask at the same
    // instant compete.
    arbitrationDue_ = true;
    clock_->at(clock_->now_us(), [this]() {
        arbitrationDue_ = false;
        arbitrate();
    });
}

void CanBus::arbitrate() {
    if (sending_ != nullptr) {
        return;
    }
    CanNode *winner = nullptr;
    CanFrame best;
    uint32_t bestKey = 0;
    for (CanNode *node : nodes_) {
        CanFrame f;
        if (!matches(node->bit_rate()) || !node->pending_frame(&f)) {
            continue;
        }
        const uint32_t key = can_arbitration_key(f);
        if (winner == nullptr || key < bestKey) {
            winner = node;
            best = f;
            bestKey = key;
        }
    }
    if (winner == nullptr) {
        return;
    }
    sending_ = winner;
    frame_ = best;
    const uint64_t us = ((uint64_t)can_frame_bits(best) * 1000000u + bitRate_ - 1) / bitRate_;
    clock_->at(clock_->now_us() + std::max<uint64_t>(us, 1), [this]() { finish(); });
}

void CanBus::finish() {
    CanNode *sender = sending_;
    sending_ = nullptr;
    if (sender == nullptr) {
        arbitrate();
        return;
    }
    const uint64_t now = clock_->now_us();
    const CanFrame frame = frame_;
    frames_++;
    for (const Observer &observer : observers_) {
        observer(frame, now, sender);
    }
    sender->frame_sent(now);
    // A copy: a node may attach or detach others while it takes the frame.
    const std::vector<CanNode *> nodes = nodes_;
    for (CanNode *node : nodes) {
        if (node != sender && matches(node->bit_rate())) {
            node->frame_received(frame, now);
        }
    }
    arbitrate();
}

include $(sort $(wildcard $(BR2_EXTERNAL_TARNWICK_PATH)/package/*/*.mk))

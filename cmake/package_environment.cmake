# CPack reads this before it packs. Stripping the .exe writes a time into its
# header, the time of packing unless SOURCE_DATE_EPOCH says otherwise; this
# makes it the release's time, so that the same commit packs the same bytes.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_PAIRSWAP_SOURCE_DATE_EPOCH})

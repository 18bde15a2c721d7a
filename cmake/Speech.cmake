# The speech runtime and the model catalogue, in the build folder as in an installation.
set(sherpa_dir ${ORVANE_NPM_DIR}/sherpa-onnx-linux-x64)
file(COPY ${sherpa_dir}/libsherpa-onnx-c-api.so ${sherpa_dir}/libonnxruntime.so
     DESTINATION ${PROJECT_BINARY_DIR}/lib/orvane)
install(FILES ${sherpa_dir}/libsherpa-onnx-c-api.so ${sherpa_dir}/libonnxruntime.so DESTINATION lib/orvane)

configure_file(${PROJECT_SOURCE_DIR}/data/speech-models.json ${PROJECT_BINARY_DIR}/share/orvane/speech-models.json COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/data/speech-models.json DESTINATION share/orvane)

# The standard speaker model's pins and clustering threshold. scripts/fetch-speaker-models puts its files beside them.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/share/orvane/speaker-models/standard)
foreach(name IN ITEMS manifest.json clustering.json)
    configure_file(${PROJECT_SOURCE_DIR}/data/speaker-models/${name} ${PROJECT_BINARY_DIR}/share/orvane/speaker-models/${name}
                   COPYONLY)
endforeach()
install(DIRECTORY ${PROJECT_BINARY_DIR}/share/orvane/speaker-models DESTINATION share/orvane)
